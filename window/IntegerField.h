// The integer fields of the dialogs and the configuration sheet: the text as
// typed is read as a decimal integer, with blanks around it allowed, and
// checked against the field's range; a refusal comes with the prompt the
// operator is shown.
#pragma once
#include <string>

// TRUE with value set when the text passes; otherwise message holds
// "Please enter an integer." or "Please enter an integer between %d and %d.".
bool ReadIntegerField(const std::string& text, long long lowest, long long highest, long long& value,
                      std::string& message);
