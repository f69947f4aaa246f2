// Reads help topics from arbitrary file contents: the first line of the input
// is the topic as typed, the rest the help file.
#include "world/HelpFile.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t end = input.find('\n');
    const std::string topic = input.substr(0, end);
    std::istringstream file(end == std::string::npos ? std::string() : input.substr(end + 1));
    std::vector<HelpMessage> messages;
    ReadHelpTopic(file, HelpTopicKey(topic), messages);
    return 0;
}
