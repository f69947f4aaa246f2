/*
 * Builds chat events and turns them into what each kind of client receives. ChatEventPacket lays
 * the six little-endian header words, the name and the text out as message 0x0F, trimming both
 * strings so their NULs fit inside PacketBuffer::kSize. FormatChatEventText renders the same
 * header, name and text as a gateway line, looking the id up in a word table and blanking control
 * bytes through LineSafe. The Send and Deliver functions pass events to a member's connection
 * hooks, the Send forms only after theUserList confirms the member is online.
 */
#include "world/ChatEvent.h"

#include "foundation/BufferedConnection.h"
#include "platform/AsciiString.h"
#include "world/User.h"
#include "world/UserList.h"

#include <algorithm>

namespace {

// The chat-gateway words, in the order the text form searches them; the row of
// id 0 ends the table.
struct ChatEventWord {
    uint32_t id;
    // The words are text of at most 19 characters, so each fits with its NUL.
    char word[20];
    // Nonzero when the gateway line carries the user's name and flags.
    uint32_t hasUser;
};

constexpr ChatEventWord ChatEventWords[] = {
    {1, "USER", 1},         {2, "JOIN", 1},         {3, "LEAVE", 1},      {4, "WHISPER", 1},
    {5, "TALK", 1},         {6, "BROADCAST", 0},    {7, "CHANNEL", 0},    {9, "FLAGS", 1},
    {10, "WHISPER", 1},     {13, "CHANNELFULL", 0}, {14, "NOCHANNEL", 0}, {15, "RESTRICTED", 0},
    {16, "INFO", 0},        {18, "INFO", 0},        {19, "ERROR", 0},     {23, "EMOTE", 1},
    {251, "PAGE", 1},       {255, "MOTD", 0},       {252, "STARTG", 1},   {253, "GAMEOPT", 1},
    {254, "TOPIC", 1},      {0, "", 0},
};

const ChatEventWord* FindChatEventWord(uint32_t id)
{
    const ChatEventWord* row = ChatEventWords;
    // A linear walk that ends at the id 0 row, so id 0 itself is never found and gets "ERROR".
    while (row->id != 0 && row->id != id)
        ++row;
    return row->id != 0 ? row : nullptr;
}

std::string_view UpToNul(std::string_view text)
{
    // find returns npos when there is no NUL; min clamps that to the whole view.
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

}  // namespace

std::string LineSafe(std::string_view text)
{
    std::string safe(text);
    // The unsigned cast keeps bytes from 0x80 up untouched; only 0x00 to 0x1F become blanks.
    std::replace_if(safe.begin(), safe.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    return safe;
}

ChatEventHeader MakeChatEventHeader(uint32_t event, const CUser& user)
{
    // The fourth and sixth words are always 0 here; the fifth carries the home server address.
    return {event, user.GetFlags(), user.GetLatency(), 0, user.GetHomeServerAddress(), 0};
}

ChatEventPacket::ChatEventPacket(const ChatEventHeader& header, std::string_view name, std::string_view text)
{
    Begin(0xFF, 0x0F);
    for (size_t i = 0; i < header.size(); ++i)
        SetWord(i, header[i]);
    // Sets the length to the end of the header words, so the name is appended right after them.
    SetLength(kFixedSize);
    // The name leaves room for its own NUL and the text's.
    name = UpToNul(name);
    // The 2 keeps room for the name's NUL and for the text's NUL, even when the text is empty.
    const std::string keptName(name.substr(0, std::min(name.size(), kSize - kFixedSize - 2)));
    CBufferedConnection::AppendStringToPacket(*this, keptName.c_str());
    text = UpToNul(text);
    // Whatever room the name left, less the text's own NUL; this relies on AppendStringToPacket
    // having advanced the length past the name's NUL.
    const std::string keptText(text.substr(0, std::min(text.size(), kSize - GetLength() - 1)));
    CBufferedConnection::AppendStringToPacket(*this, keptText.c_str());
}

uint32_t ChatEventPacket::GetWord(size_t index) const
{
    const uint8_t* w = Data() + kHeaderSize + 4 * index;
    // w[3] is widened first so shifting it by 24 cannot overflow a signed int.
    return w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24;
}

void ChatEventPacket::SetWord(size_t index, uint32_t value)
{
    uint8_t* w = Data() + kHeaderSize + 4 * index;
    for (int i = 0; i < 4; ++i)
        w[i] = static_cast<uint8_t>(value >> (8 * i));
}

ChatEventHeader ChatEventPacket::GetHeader() const
{
    ChatEventHeader header;
    for (size_t i = 0; i < header.size(); ++i)
        header[i] = GetWord(i);
    return header;
}

std::string ChatEventPacket::GetName() const
{
    return std::string(reinterpret_cast<const char*>(Data() + kFixedSize));
}

std::string ChatEventPacket::GetText() const
{
    const char* name = reinterpret_cast<const char*>(Data() + kFixedSize);
    // Skips the name and its NUL to reach the text.
    return std::string(name + std::char_traits<char>::length(name) + 1);
}

std::string FormatChatEventText(const ChatEventHeader& header, std::string_view name, std::string_view text)
{
    const uint32_t id = header[0];
    // For example, EID_TALK 5 gives code 1005, so a talk line reads 1005 TALK name 0010 "hi" with
    // a CR LF.
    const uint32_t code = id + 1000;
    std::string line;
    if (const ChatEventWord* row = FindChatEventWord(id)) {
        if (row->hasUser)
            line = FormatString("%u %s %s %04X", code, row->word, LineSafe(name).c_str(), header[1]);
        else
            line = FormatString("%u %s", code, row->word);
    } else {
        line = FormatString("%u ERROR", code);
    }
    // Ids 0 to 3, as in JOIN and LEAVE, carry the text bare; every higher id quotes it.
    if (id < 4)
        line += " " + LineSafe(text) + "\r\n";
    else
        line += " \"" + LineSafe(text) + "\"\r\n";
    return line;
}

void SendChannelEvent(CUser* member, uint32_t event, CChannel* channel, CUser* user, const std::string& text)
{
    if (theUserList.IsOnline(member))
        DeliverChannelEvent(*member, event, channel, user, text);
}

void DeliverChannelEvent(CUser& member, uint32_t event, CChannel* channel, CUser* user, const std::string& text)
{
    // A member without a connection gets nothing.
    if (CBufferedConnection* connection = member.GetConnection())
        connection->OnChannelEvent(event, channel, user, text.c_str());
}

void SendChannelJoined(CUser* member, CChannel* channel)
{
    if (theUserList.IsOnline(member))
        if (CBufferedConnection* connection = member->GetConnection())
            connection->OnChannelJoined(channel);
}
