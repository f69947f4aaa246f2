/*
 * Finds one topic in the help text and turns its lines into messages. HelpTopicKey turns a typed
 * topic into its key line. ReadHelpTopic scans the stream to that line, then joins the topic's
 * lines until the first empty one, stripping the markers that end a message or that make a line an
 * error of its own.
 */
#include "world/HelpFile.h"


namespace {

// A message is sent once the gathered text and the next line together pass this.
constexpr size_t kHelpMessageLength = 252;

// Removes every occurrence of marker; TRUE when there was one.
bool RemoveMarker(std::string& line, const std::string& marker)
{
    bool found = false;
    // The search goes on from the erased marker's place, because the text after the marker has
    // moved there.
    for (size_t at = line.find(marker); at != std::string::npos; at = line.find(marker, at)) {
        line.erase(at, marker.size());
        found = true;
    }
    return found;
}

}  // namespace

std::string HelpTopicKey(const std::string& topic)
{
    // For example, "game list" gives "#GAME_LIST" and an empty topic gives "#ALL"; only the ASCII
    // letters a to z are upper-cased.
    std::string key = topic.empty() ? "ALL" : topic;
    for (char& c : key)
        if (c == ' ')
            c = '_';
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return "#" + key;
}

bool ReadHelpTopic(std::istream& in, const std::string& key, std::vector<HelpMessage>& messages)
{
    messages.clear();
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        // A trailing carriage return is dropped so that files with CRLF line ends still match the
        // key.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == key) {
            found = true;
            break;
        }
    }
    if (!found)
        return false;

    std::string gathered;
    bool lineBreak = false;
    auto flush = [&] {
        if (!gathered.empty())
            messages.push_back({false, gathered});
        gathered.clear();
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // An empty line closes the topic, so an empty line right after the key gives no messages
        // and still returns TRUE.
        if (line.empty())
            break;
        if (RemoveMarker(line, "<RED>")) {
            // The marker-free line is added alone as an error, and the text gathered so far is
            // cleared without being added.
            messages.push_back({true, line});
            gathered.clear();
        } else {
            if (RemoveMarker(line, "<BR>"))
                lineBreak = true;
            // When the line would push the message past 252 characters, its words are still
            // appended, each after one blank, with runs of blanks dropped, and the message is sent
            // at once. It can therefore run past 252: 200 gathered characters plus a 60-character
            // line give one message of about 261.
            if (gathered.size() + line.size() > kHelpMessageLength) {
                for (size_t at = line.find_first_not_of(' '); at != std::string::npos;
                     at = line.find_first_not_of(' ', at)) {
                    const size_t end = line.find(' ', at);
                    gathered += " " + line.substr(at, end == std::string::npos ? std::string::npos : end - at);
                    at = end;
                }
                flush();
            } else {
                if (!gathered.empty())
                    gathered += ' ';
                gathered += line;
            }
        }
        if (lineBreak)
            flush();
    }
    // Text still gathered when the topic or the stream ends becomes the last message.
    flush();
    return true;
}
