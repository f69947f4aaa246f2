/*
 * Reads an integer field's text, then range-checks it, and sets the prompt the operator is shown
 * for either kind of refusal.
 */
#include "window/IntegerField.h"

#include "platform/AsciiString.h"

#include <cctype>

namespace {

// A decimal integer with optional blanks around it and an optional sign.
// Values beyond any field's range are kept past it, never overflowed.
bool ParseInteger(const std::string& text, long long& value)
{
    size_t i = 0;
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    size_t digits = 0;
    value = 0;
    // Digits stop accumulating once the value reaches 10^10: "12345678901234" reads as 12345678901
    // and fails the range instead of overflowing.
    for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        if (value < 10000000000LL)
            value = value * 10 + (text[i] - '0');
    }
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (negative)
        value = -value;
    // A lone sign, blanks only, or "4 2" fail; there must be a digit and nothing after the
    // trailing blanks.
    return digits > 0 && i == text.size();
}

}  // namespace

bool ReadIntegerField(const std::string& text, long long lowest, long long highest, long long& value,
                      std::string& message)
{
    long long read;
    if (!ParseInteger(text, read)) {
        message = "Please enter an integer.";
        return false;
    }
    if (read < lowest || read > highest) {
        // For example, "49" for log lines gives "between 50 and 999999999".
        message = FormatString("Please enter an integer between %lld and %lld.", lowest, highest);
        return false;
    }
    value = read;
    return true;
}
