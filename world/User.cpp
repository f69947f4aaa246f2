/*
 * Implements CUser: one account as it is online and as it is stored, with its flags, texts,
 * records, ignore and watch lists and password hash. Several setters mark m_changed when stored
 * state changes. Others call NotifyChanged or SendAccountUpdate to reach the hooks in
 * theUserHooks, each of which may be unset. Store writes the current stream layout. Load reads
 * that layout or the older versions 5 and 6, taking nothing over until the whole stream has been
 * read. The watch list lives in the "Velk\Watch" record, and the user list is told before and
 * after each change to it.
 */
#include "world/User.h"

#include "foundation/BufferedConnection.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "world/AccountName.h"
#include "world/Channel.h"
#include "world/UserList.h"
#include "world/UserEvents.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Flags that the stream keeps: the league bits and the server-admin bit, which
// every load strips again.
constexpr uint32_t kStoredFlags = 0x604;

// atoi-style decimal: leading blanks, an optional sign and digits; anything
// else ends the number. Out-of-range values clamp.
int32_t ParseDecimal(const char* text, const char** end = nullptr)
{
    char* stop = nullptr;
    // Out-of-range input clamps, e.g. "99999999999" gives 2147483647. Text without digits, e.g.
    // "abc", gives 0 and leaves *end at text, which is how GetRecordPair tells that a number is
    // missing.
    long long value = std::strtoll(text, &stop, 10);
    if (end)
        *end = stop;
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

void WriteTextList(ArchiveWriter& ar, const std::vector<std::string>& list)
{
    ar.WriteCount(static_cast<uint32_t>(list.size()));
    for (const std::string& text : list)
        ar.WriteString(text);
}

std::vector<std::string> ReadTextList(ArchiveReader& ar)
{
    // One byte is passed to ReadCount as the smallest size of one entry.
    uint32_t count = ar.ReadCount(1);
    std::vector<std::string> list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        list.push_back(ar.ReadString());
    return list;
}

// The two 40-byte blocks that old streams carry before the hash.
void SkipOldBlocks(ArchiveReader& ar)
{
    uint8_t skipped[40];
    ar.ReadBytes(skipped, sizeof skipped);
    ar.ReadBytes(skipped, sizeof skipped);
}

constexpr std::string_view kProfilePrefix = "profile\\";

auto FindNoCase(const std::vector<std::string>& list, const std::string& name)
{
    return std::find_if(list.begin(), list.end(),
                        [&](const std::string& entry) { return EqualsNoCase(entry, name); });
}

}  // namespace

// A new user starts with this server's own address as home server and with the configured default
// for player logging.
CUser::CUser() : m_homeServerAddress(GetOwnAddress()), m_logging(theConfig.GetLogPlayers()) {}

CUser::CUser(std::string name) : CUser()
{
    m_name = std::move(name);
}

CUser::~CUser()
{
    // Users leave their channel before they are deleted; only a channel
    // outside the channel list (or a user never logged out) can still hold one.
    if (m_channelEntries != 0)
        CChannel::ForgetEverywhere(this);
}

void CUser::NotifyChanged()
{
    if (theUserHooks.userChanged)
        theUserHooks.userChanged(*this);
    if (theUserHooks.viewUpdateUser)
        theUserHooks.viewUpdateUser(*this);
}

void CUser::SendAccountUpdate()
{
    // Guests are never sent; an update goes out only when IsPublishServer holds and the hook is
    // set.
    if (!m_guest && IsPublishServer() && theUserHooks.sendUpdateUser)
        theUserHooks.sendUpdateUser(*this);
}

COutsider* CUser::AsOutsider() const
{
    return m_connection ? &m_connection->AsOutsider() : nullptr;
}

void CUser::GetPasswordHash(uint8_t hash[kPasswordHashSize]) const
{
    std::memcpy(hash, m_passwordHash, kPasswordHashSize);
}

void CUser::SetPasswordHash(const uint8_t hash[kPasswordHashSize])
{
    // ReplacePasswordHash changes the hash and marks the account without sending an update;
    // SetPasswordHash also sends one.
    ReplacePasswordHash(hash);
    SendAccountUpdate();
}

void CUser::ReplacePasswordHash(const uint8_t hash[kPasswordHashSize])
{
    std::memcpy(m_passwordHash, hash, kPasswordHashSize);
    m_changed = true;
}

bool CUser::CheckPasswordHash(const uint8_t candidate[kPasswordHashSize]) const
{
    return EqualDigests(m_passwordHash, candidate);
}

uint32_t CUser::GetFlags() const
{
    // Chat-only lives in m_chatOnly and is added only to the reported flags, never to m_flags.
    return m_chatOnly ? (m_flags | USER_CHAT_ONLY) : m_flags;
}

void CUser::SetFlags(uint32_t flags)
{
    // Only the bits the stream holds make a change to be saved: a logon's
    // reset of the flags leaves an account as stored unchanged.
    if ((flags & kStoredFlags) != (m_flags & kStoredFlags))
        m_changed = true;
    m_flags = flags;
    NotifyChanged();
}

uint32_t CUser::GetIpAddressValue() const
{
    // inet_addr returns network byte order, which is turned into host order here; an unparsable
    // address gives INADDR_NONE, 255.255.255.255.
    return ntohl(inet_addr(m_address.c_str()));
}

void CUser::SetLatency(uint32_t ms)
{
    m_latency = ms;
    NotifyChanged();
}

void CUser::SetVersion(const std::string& version)
{
    m_version = version;
    // Also kept as the "GVer" record, which marks the account changed only when the value differs.
    SetRecord("GVer", version);
}

void CUser::SetClientTag(const std::string& tag)
{
    // Tags of five or more characters keep their last four, e.g. "xABCD" becomes "ABCD"; shorter
    // tags are kept whole.
    m_clientTag = tag.size() >= 5 ? tag.substr(tag.size() - 4) : tag;
}

bool CUser::IsTiberianSun() const
{
    return EqualsNoCase(m_clientTag, "STWW");
}

bool CUser::SameProduct(const CUser& other) const
{
    return EqualsNoCase(m_clientTag, other.m_clientTag);
}

void CUser::SetChatClient()
{
    m_chatOnly = true;
    m_clientTag = "TAHC";
    SendAccountUpdate();
}

void CUser::SetHomeServer(const std::string& address)
{
    m_homeServer = address;
    m_homeServerAddress = inet_addr(address.c_str());
}

void CUser::SetChannel(const std::string& name)
{
    m_channel = name;
    // Leaving every channel drops the channel-operator bit, without NotifyChanged.
    if (name.empty())
        m_flags &= ~USER_CHANNEL_OP;
}

void CUser::SetGame(const std::string& name)
{
    // Setting the current game again does nothing, not even a notification.
    if (name == m_game)
        return;
    m_game = name;
    NotifyChanged();
    // Remote users, and servers where IsPublishServer is false, are notified locally but send no
    // join or leave.
    if (m_remote || !IsPublishServer())
        return;
    if (!name.empty()) {
        if (theUserHooks.sendUserJoinedGame)
            theUserHooks.sendUserJoinedGame(m_name, name);
    } else if (theUserHooks.sendUserLeftGame) {
        theUserHooks.sendUserLeftGame(m_name);
    }
}

CChannel* CUser::GetChannel() const
{
    if (m_channel.empty() || !theUserHooks.findChannel)
        return nullptr;
    return theUserHooks.findChannel(m_channel);
}

CGame* CUser::GetGame() const
{
    if (m_game.empty() || !theUserHooks.findGame)
        return nullptr;
    return theUserHooks.findGame(m_game);
}

std::string CUser::GetLocationText() const
{
    // A channel takes precedence over a game; "VOID" when in neither.
    if (!m_channel.empty())
        return "Channel " + m_channel;
    if (!m_game.empty())
        return "Game " + m_game;
    return "VOID";
}

std::string CUser::GetWhere(int kind) const
{
    // kind 1 asks for the channel and 2 for the game; any other kind, or an empty place, gives
    // "UNKNOWN".
    if (kind == 1 && !m_channel.empty())
        return m_channel;
    if (kind == 2 && !m_game.empty())
        return m_game;
    return "UNKNOWN";
}

void CUser::SetAway(const std::string& text)
{
    m_away = text;
    SendAccountUpdate();
}

void CUser::SetDnd(const std::string& text)
{
    m_dnd = text;
    SendAccountUpdate();
}

void CUser::ToggleLogging()
{
    m_logging = !m_logging;
    m_changed = true;
}

bool CUser::CheckFirstJoin()
{
    // True only on the first call; every later call gives false.
    return std::exchange(m_firstJoin, false);
}

bool CUser::IsIgnoring(std::string_view name) const
{
    // The set m_ignored answers lookups, not the list.
    return !m_ignored.empty() && m_ignored.find(name) != m_ignored.end();
}

IgnoreToggleResult CUser::ToggleIgnore(const std::string& name)
{
    // Presence is tested case-insensitively, so toggling "BOB" removes "bob". Only a name being
    // added is validated and counted against kMaxIgnoredNames.
    auto it = FindNoCase(m_ignoreList, name);
    const bool add = it == m_ignoreList.end();
    if (add) {
        if (!IsValidAccountName(name))
            return IGNORE_NAME_REFUSED;
        if (m_ignoreList.size() >= kMaxIgnoredNames)
            return IGNORE_LIST_FULL;
        m_ignoreList.push_back(name);
        m_ignored.insert(name);
    } else {
        // Only the first matching spelling is removed.
        m_ignoreList.erase(it);
        // A stored list may hold a name twice, in two letter cases.
        if (FindNoCase(m_ignoreList, name) == m_ignoreList.end())
            m_ignored.erase(name);
    }
    SendAccountUpdate();
    return add ? IGNORE_ADDED : IGNORE_REMOVED;
}

std::string CUser::GetIgnoreText() const
{
    std::string text;
    // Every name is preceded by ", ", so ["a", "b"] gives ", a, b" and an empty list gives "".
    for (const std::string& name : m_ignoreList)
        text += ", " + name;
    return text;
}

bool CUser::IsWatching(const std::string& name) const
{
    return FindNoCase(m_watchList, name) != m_watchList.end();
}

WatchToggleResult CUser::ToggleWatch(const std::string& name)
{
    WatchToggleResult result;
    auto it = FindNoCase(m_watchList, name);
    // The refusals come before WatchListChanging, so a refused toggle leaves the user list
    // untouched.
    if (it == m_watchList.end() && !IsValidAccountName(name))
        return WATCH_NAME_REFUSED;
    if (it == m_watchList.end() && m_watchList.size() >= kMaxWatchNames)
        return WATCH_LIST_FULL;
    // The user list is told before and after the edit; the record and the account update follow.
    theUserList.WatchListChanging(*this);
    if (it != m_watchList.end()) {
        m_watchList.erase(it);
        result = WATCH_REMOVED;
    } else {
        m_watchList.push_back(name);
        result = WATCH_ADDED;
    }
    theUserList.WatchListChanged(*this);
    WriteWatchRecord();
    SendAccountUpdate();
    return result;
}

void CUser::WriteWatchRecord()
{
    std::string record;
    // Each name ends with a bar: ["a", "b"] gives "a|b|".
    for (const std::string& name : m_watchList)
        record += name + "|";
    SetRecord("Velk\\Watch", record);
}

void CUser::RebuildWatchList()
{
    theUserList.WatchListChanging(*this);
    m_watchList.clear();
    const std::string record = GetRecord("Velk\\Watch");
    size_t start = 0;
    // Parses the bar-separated record: "a|b|" gives a and b. An empty field ends parsing, so
    // "a||b" gives only a, and at most kMaxWatchNames names are taken.
    while (m_watchList.size() < kMaxWatchNames && start < record.size()) {
        size_t end = record.find('|', start);
        if (end == std::string::npos)
            end = record.size();
        if (end == start)
            break;
        m_watchList.push_back(record.substr(start, end - start));
        start = end + 1;
    }
    theUserList.WatchListChanged(*this);
}

std::string CUser::GetRecord(const std::string& key) const
{
    std::string value;
    // A missing key gives an empty string.
    m_records.Lookup(key, value);
    return value;
}

void CUser::SetRecord(const std::string& key, const std::string& value)
{
    // A record set to the value it holds is no change to be saved.
    std::string current;
    if (m_records.Lookup(key, current) && current == value)
        return;
    m_records.SetAt(key, value);
    m_changed = true;
}

ProfileSize CUser::GetProfileSize() const
{
    ProfileSize size;
    std::string key;
    std::string value;
    for (auto position = m_records.GetStartPosition(); position;) {
        m_records.GetNextAssoc(position, key, value);
        // A key counts when it starts with "profile\" in any letter case; bytes are the key length
        // plus the value length.
        if (StartsWithNoCase(key, kProfilePrefix)) {
            ++size.keys;
            size.bytes += key.size() + value.size();
        }
    }
    return size;
}

bool CUser::SetProfileRecord(const std::string& key, const std::string& value, ProfileSize& size)
{
    std::string current;
    const bool present = m_records.Lookup(key, current);
    ProfileSize after = size;
    // A replaced record first gives back its old key and value bytes; a new record adds one key.
    if (present) {
        after.bytes -= key.size() + current.size();
    } else {
        ++after.keys;
    }
    after.bytes += key.size() + value.size();
    // Only growth past a limit is refused: a change that keeps or shrinks the size passes even
    // when already over a limit. Example: a 12-byte key whose 3-byte value becomes 2 bytes lowers
    // bytes by 1 and is stored. size is updated only when the record is set.
    if ((after.keys > size.keys && after.keys > kMaxProfileKeys) ||
        (after.bytes > size.bytes && after.bytes > kMaxProfileBytes))
        return false;
    SetRecord(key, value);
    size = after;
    return true;
}

int32_t CUser::GetRecordInt(const std::string& key) const
{
    // A missing or non-numeric record gives 0.
    return ParseDecimal(GetRecord(key).c_str());
}

void CUser::SetRecordInt(const std::string& key, int32_t value)
{
    SetRecord(key, FormatString("%d", value));
}

std::pair<uint32_t, uint32_t> CUser::GetRecordPair(const std::string& key) const
{
    // The record holds two decimals separated by blanks; when either is missing the pair is {0,
    // 0}. Negatives wrap: "-1 5" gives {4294967295, 5}.
    const std::string value = GetRecord(key);
    const char* first = value.c_str();
    const char* afterFirst;
    int32_t low = ParseDecimal(first, &afterFirst);
    if (afterFirst == first)
        return {0, 0};
    const char* afterSecond;
    int32_t high = ParseDecimal(afterFirst, &afterSecond);
    if (afterSecond == afterFirst)
        return {0, 0};
    return {static_cast<uint32_t>(low), static_cast<uint32_t>(high)};
}

void CUser::SetRecordTime(const std::string& key, uint64_t fileTime)
{
    // The low 32 bits come first, each written as a signed decimal so GetRecordPair reads them
    // back: 4294967298 gives "2 1".
    SetRecord(key, FormatString("%d %d", static_cast<int32_t>(static_cast<uint32_t>(fileTime)),
                                static_cast<int32_t>(static_cast<uint32_t>(fileTime >> 32))));
}

bool CUser::CheckTalkQuota(const std::string& text)
{
    // With the quota off every line passes and no quota state is kept.
    if (!theConfig.m_bChannelQuota)
        return true;
    const time_t now = ClockNow();
    // A repeat of the last line, in any letter case, passes while m_repeatTime is 0 and is then
    // refused for 30 seconds after each allowed repeat.
    if (EqualsNoCase(text, m_lastLine)) {
        if (m_repeatTime != 0 && static_cast<int32_t>(now - m_repeatTime) < 30)
            return false;
        m_repeatTime = now;
        return true;
    }
    // A new line becomes the last line even when it is then refused.
    m_lastLine = text;
    // Up to four new lines pass within five seconds of a burst's start. The first sets count 0,
    // the next three raise it to 1, 2 and 3, and the fifth reaches 4 and is refused, as is each
    // further line until five seconds have passed.
    if (m_burstStart != 0 && static_cast<int32_t>(now - m_burstStart) < 5)
        return ++m_burstCount < 4;
    m_burstCount = 0;
    m_burstStart = now;
    return true;
}

bool CUser::TakeRelayAllowance()
{
    return m_relayAllowance.Take(GetTickCount());
}

void CUser::Store(ArchiveWriter& ar) const
{
    // This is the layout Load reads for version 7 and later; the field order must stay the same on
    // both sides.
    ar.WriteU32(kStreamVersion);
    ar.WriteU32(m_accountTime);
    ar.WriteString(m_name);
    // Only the stored flag bits go out, with the logging bit added; Load splits that bit back into
    // m_logging.
    ar.WriteU32((m_flags & kStoredFlags) | (m_logging ? uint32_t{USER_STREAM_LOGGING} : 0u));
    ar.WriteString(m_address);
    ar.WriteU32(m_chatOnly ? 1 : 0);
    ar.WriteString(m_dnd);
    ar.WriteString(m_away);
    ar.WriteString(m_clientTag);
    ar.WriteString(m_statString);
    m_records.Serialize(ar);
    WriteTextList(ar, m_ignoreList);
    ar.WriteBytes(m_passwordHash, kPasswordHashSize);
}

std::vector<uint8_t> CUser::StoreStream() const
{
    ArchiveWriter ar;
    Store(ar);
    return ar.Take();
}

bool CUser::Load(ArchiveReader& ar, std::string_view expectedName)
{
    // Reset first, so a failed load leaves no stream version recorded.
    m_streamVersion = kNoStreamVersion;
    // Everything is read into locals first and taken over only when the whole
    // stream has been read, so a damaged stream leaves the account as it was.
    struct {
        uint32_t accountTime = 0;
        std::string name;
        uint32_t flags = 0;
        std::string address;
        uint32_t chatOnly = 0;
        std::string dnd, away, clientTag, statString;
        CMyMapStringToString records;
        std::vector<std::string> ignoreList;
        uint8_t hash[kPasswordHashSize] = {};
    } read;
    // The temporary map gets the same hash table size as the account's own.
    read.records.InitHashTable(m_records.GetHashTableSize());
    uint32_t version;
    try {
        version = ar.ReadU32();
        if (version >= 7) {
            read.accountTime = ar.ReadU32();
            read.name = ar.ReadString();
            read.flags = ar.ReadU32();
            read.address = ar.ReadString();
            read.chatOnly = ar.ReadU32();
            read.dnd = ar.ReadString();
            read.away = ar.ReadString();
            read.clientTag = ar.ReadString();
            read.statString = ar.ReadString();
            read.records.Serialize(ar);
            read.ignoreList = ReadTextList(ar);
            ar.ReadBytes(read.hash, kPasswordHashSize);
        } else if (version == 6 || version == 5) {
            // Versions 5 and 6 carry two texts before the account time and two after the name,
            // which are read and dropped; version 5 has none of the chat-only through ignore-list
            // fields.
            ar.ReadString();
            ar.ReadString();
            read.accountTime = ar.ReadU32();
            read.name = ar.ReadString();
            ar.ReadString();
            ar.ReadString();
            read.flags = ar.ReadU32();
            read.address = ar.ReadString();
            if (version == 6) {
                read.chatOnly = ar.ReadU32();
                read.dnd = ar.ReadString();
                read.away = ar.ReadString();
                read.clientTag = ar.ReadString();
                read.statString = ar.ReadString();
                read.ignoreList = ReadTextList(ar);
            }
            SkipOldBlocks(ar);
            ar.ReadBytes(read.hash, kPasswordHashSize);
        } else {
            // No stream of another version was ever written: reading it would
            // give an account with an all-zero password hash.
            return false;
        }
    } catch (const ArchiveError&) {
        return false;
    }
    // A name no client could have chosen (control bytes, separators) is no
    // account: it would reach other clients' text lines and file names.
    if (!IsValidAccountName(read.name))
        return false;
    // An empty expected name skips this check; otherwise the names must match without regard to
    // case.
    if (!expectedName.empty() && !EqualsNoCase(read.name, expectedName))
        return false;

    m_streamVersion = version;
    m_accountTime = read.accountTime;
    m_name = std::move(read.name);
    m_logging = (read.flags & USER_STREAM_LOGGING) != 0;
    // The logging bit moves to m_logging and the admin bit is dropped, so no stream sets it.
    m_flags = read.flags & ~(USER_STREAM_LOGGING | USER_SERVER_ADMIN);
    m_address = std::move(read.address);
    std::memcpy(m_passwordHash, read.hash, kPasswordHashSize);
    m_records = std::move(read.records);
    m_ignoreList = std::move(read.ignoreList);
    m_ignored.clear();
    // The lookup set is rebuilt from the list, so both hold the same names.
    m_ignored.insert(m_ignoreList.begin(), m_ignoreList.end());
    // Version 5 streams leave these fields as they were before the load.
    if (version >= 7 || version == 6) {
        m_chatOnly = read.chatOnly != 0;
        m_dnd = std::move(read.dnd);
        m_away = std::move(read.away);
        m_clientTag = std::move(read.clientTag);
        m_statString = std::move(read.statString);
    }
    // Runs after m_records has been taken over, since the watch list is parsed from it; older
    // versions leave the watch list as it was.
    if (version >= 7)
        RebuildWatchList();
    return true;
}

bool CUser::LoadStream(std::span<const uint8_t> bytes, std::string_view expectedName)
{
    ArchiveReader ar(bytes);
    return Load(ar, expectedName);
}
