// The help file "help.txt": topics are blocks that begin with a line of "#" and
// the topic name (upper case, blanks written as '_') and end with an empty
// line. A topic's lines are joined into messages of about 252 characters; a
// line holding "<BR>" sends the message after it and after every later line of
// the topic, and a line holding "<RED>" is sent on its own as an error line.
#pragma once
#include <istream>
#include <string>
#include <vector>

// One message of a topic: an information line or, for "<RED>" lines, an error.
struct HelpMessage {
    bool error = false;
    std::string text;

    bool operator==(const HelpMessage&) const = default;
};

// The key line of a topic: "#" and the topic ("ALL" when empty), blanks
// replaced by '_', upper-cased.
std::string HelpTopicKey(const std::string& topic);

// Reads the file line by line up to the end of the topic whose key line
// equals key exactly. FALSE when there is no such line.
bool ReadHelpTopic(std::istream& in, const std::string& key, std::vector<HelpMessage>& messages);
