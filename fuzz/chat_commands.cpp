// Feeds arbitrary chat lines through the command interpreter for a few users
// online (a game client, a chat-gateway user, a Westwood user) and checks what
// reaches them: every chat event packet within 4096 bytes with its length word
// right and both NULs inside, every text line a single line.
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "world/ChannelList.h"
#include "world/ChatDelivery.h"
#include "world/CommandProcessor.h"
#include "world/User.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::unique_ptr<CUser>> users;
std::vector<CUser*> online;

void CheckPacket(CUser&, const uint8_t* data, size_t length)
{
    if (length < 30 || length > 4096 || data[0] != 0xFF || data[1] != 0x0F)
        abort();
    if (static_cast<size_t>(data[2] | data[3] << 8) != length)
        abort();
    const size_t name = strnlen(reinterpret_cast<const char*>(data + 28), length - 28);
    if (28 + name + 1 >= length)
        abort();
    const size_t text = strnlen(reinterpret_cast<const char*>(data + 28 + name + 1), length - 28 - name - 1);
    if (28 + name + 1 + text + 1 != length)
        abort();
}

void CheckLine(CUser&, const std::string& line)
{
    if (line.size() < 2 || line.find_first_of("\r\n") != line.size() - 2 || line.substr(line.size() - 2) != "\r\n")
        abort();
}

void Setup()
{
    theConfig.ResetForTest();
    theConfig.m_bLocalize = 1;
    theChatDeliveryHooks.findUser = [](std::string_view name) -> CUser* {
        for (CUser* user : online)
            if (EqualsNoCase(user->GetName(), name))
                return user;
        return nullptr;
    };
    theChatDeliveryHooks.isOnline = [](const CUser* user) {
        return std::find(online.begin(), online.end(), user) != online.end();
    };
    theChatDeliveryHooks.onlineUsers = [] { return online; };
    theChatDeliveryHooks.sendPacket = CheckPacket;
    theChatDeliveryHooks.sendText = CheckLine;
    theChatDeliveryHooks.channelEvent = [](CUser&, uint32_t, CChannel*, CUser*, const std::string&) {};
    theChatDeliveryHooks.channelJoined = [](CUser&, CChannel*) {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (Setup(), true);
    (void)ready;
    theChannelList.Reset();
    users.clear();
    online.clear();
    for (const char* name : {"Gamer", "Chatter", "Tiber"})
        users.push_back(std::make_unique<CUser>(name));
    users[1]->SetChatClient();
    users[2]->SetClientTag("STWW");
    for (auto& user : users)
        online.push_back(user.get());

    // Lines separated by LF; the first byte of each picks the user who says it.
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        std::string line = input.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        CUser* user = users[static_cast<uint8_t>(line[0]) % users.size()].get();
        theCommandProcessor.Execute(user, line.substr(1));
    }
    theChannelList.Reset();
    return 0;
}
