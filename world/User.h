// CUser: one user account, online here, online at another server of the network
// (remote) or loaded only for a moment. It holds the identity (name, password
// hash, flags), the state while online, the ignore and watch lists and the
// records map that carries every statistic and attribute, and it reads and
// writes the account stream (version 7 written; 7, 6 and 5 read) that the
// account file, the user database and the interserver records carry.
// A stream that does not read completely loads nothing: the account stays as it
// was and the load reports failure.
#pragma once
#include "foundation/HashMaps.h"
#include "foundation/PasswordHash.h"
#include "platform/Archive.h"
#include "platform/AsciiString.h"
#include "world/RelayAllowance.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

class CBufferedConnection;
class CChannel;
class CGame;
class COutsider;
class CTrackerUser;

// User flags.
enum : uint32_t {
    USER_RESTRICTED_OK = 0x01,    // may enter restricted channels
    USER_CHANNEL_OP = 0x02,
    USER_SERVER_ADMIN = 0x04,     // granted while online only, never taken from storage
    USER_NETWORK_ADMIN = 0x08,
    USER_CHAT_ONLY = 0x10,        // effective flags only, while chat-only
    USER_LEAGUE_FLAGS = 0x40 | 0x200 | 0x400,
    USER_STREAM_LOGGING = 0x1000, // in the stream only: the logging flag
};

// Game result codes.
enum : uint32_t {
    RESULT_UNKNOWN = 0,
    RESULT_WIN = 1,
    RESULT_LOSS = 2,
    RESULT_DRAW = 3,
    RESULT_DISCONNECT = 4,
};

// The ladder statistics of one product, loaded from the records for the rating
// computation and stored back after it.
struct LadderStatsCache {
    uint32_t games = 0;
    uint32_t wins = 0;
    uint32_t losses = 0;
    uint32_t rating = 0;
    uint32_t ladderTime = 0;
    uint32_t highRating = 0;
    uint32_t lastResult = RESULT_UNKNOWN;
    double factor = 0;
};

// The 80-byte ladder data record of the Battle.net ladder listing: twenty words,
// sent little-endian.
using LadderDataRecord = std::array<uint32_t, 20>;

// Answers of ToggleWatch. The caller turns WATCH_LIST_FULL into the error event
// "Your watch list is full."; WATCH_NAME_REFUSED is a name that is no account
// name (empty, too long, or holding '|', which separates the stored names).
enum WatchToggleResult : int {
    WATCH_REMOVED = 0,
    WATCH_ADDED = 1,
    WATCH_LIST_FULL = 2,
    WATCH_NAME_REFUSED = 3,
};

// Answers of ToggleIgnore. The caller refuses IGNORE_LIST_FULL (the list
// holds kMaxIgnoredNames) and IGNORE_NAME_REFUSED (no account name).
enum IgnoreToggleResult : int {
    IGNORE_REMOVED = 0,
    IGNORE_ADDED = 1,
    IGNORE_LIST_FULL = 2,
    IGNORE_NAME_REFUSED = 3,
};

// The "profile\..." records of an account: how many keys, and the bytes of
// their keys and texts together.
struct ProfileSize {
    size_t keys = 0;
    size_t bytes = 0;
};

class CUser {
public:
    static constexpr uint32_t kStreamVersion = 7;
    static constexpr uint32_t kNoStreamVersion = 0xFFFFFFFF;
    static constexpr size_t kMaxWatchNames = 50;
    static constexpr size_t kMaxIgnoredNames = 100;
    static constexpr size_t kMaxProfileKeys = 32;
    static constexpr size_t kMaxProfileBytes = 8192;

    CUser();
    explicit CUser(std::string name);
    // Leaves the member arrays of any channels that still list the user.
    ~CUser();
    CUser(const CUser&) = delete;
    CUser& operator=(const CUser&) = delete;

    // Identity.
    const std::string& GetName() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    const uint8_t* GetPasswordHashData() const { return m_passwordHash; }
    void GetPasswordHash(uint8_t hash[kPasswordHashSize]) const;
    void SetPasswordHash(const uint8_t hash[kPasswordHashSize]);
    // Sets the hash (and the changed flag) without telling the main server:
    // for account storage, which tells it once the account is stored.
    void ReplacePasswordHash(const uint8_t hash[kPasswordHashSize]);
    // TRUE when all 20 bytes equal the stored hash; constant time.
    bool CheckPasswordHash(const uint8_t candidate[kPasswordHashSize]) const;
    uint32_t GetAccountTime() const { return m_accountTime; }

    // Flags.
    uint32_t GetFlags() const;
    // Sets the changed flag only when a bit the stream holds changes.
    void SetFlags(uint32_t flags);
    bool HasFlags(uint32_t mask) const { return (m_flags & mask) == mask; }
    bool IsAdmin() const { return (m_flags & (USER_NETWORK_ADMIN | USER_SERVER_ADMIN)) != 0; }
    bool IsNetworkAdmin() const { return (m_flags & USER_NETWORK_ADMIN) != 0; }

    // Client.
    const std::string& GetIpAddress() const { return m_address; }
    void SetIpAddress(std::string address) { m_address = std::move(address); }
    // The address text as an IPv4 number in host byte order.
    uint32_t GetIpAddressValue() const;
    uint32_t GetLatency() const { return m_latency; }
    void SetLatency(uint32_t ms);
    const std::string& GetVersion() const { return m_version; }
    void SetVersion(const std::string& version);
    const std::string& GetClientTag() const { return m_clientTag; }
    // Texts of 5 or more characters keep their last 4.
    void SetClientTag(const std::string& tag);
    void SetStatString(std::string statString) { m_statString = std::move(statString); }
    bool IsBroodWar() const { return m_clientTag == "PXES"; }
    bool IsTiberianSun() const;
    bool SameProduct(const CUser& other) const;
    CBufferedConnection* GetConnection() const { return m_connection; }
    void SetConnection(CBufferedConnection* connection) { m_connection = connection; }
    bool IsChatOnly() const { return m_chatOnly; }
    void ClearChatOnly() { m_chatOnly = false; }
    void SetChatClient();

    // Network.
    bool IsRemote() const { return m_remote; }
    void SetRemote(bool remote) { m_remote = remote; }
    const std::string& GetHomeServer() const { return m_homeServer; }
    // The home server's IPv4 address, network byte order (this server's own at construction).
    uint32_t GetHomeServerAddress() const { return m_homeServerAddress; }
    void SetHomeServer(const std::string& address);

    // Where the user is. An empty name means none.
    const std::string& GetChannelName() const { return m_channel; }
    const std::string& GetGameName() const { return m_game; }
    void SetChannel(const std::string& name);
    void SetGame(const std::string& name);
    CChannel* GetChannel() const;
    CGame* GetGame() const;
    std::string GetLocationText() const;
    // Kind 1: the channel name, kind 2: the game name, else (or when not there) "UNKNOWN".
    std::string GetWhere(int kind) const;

    // Away and do-not-disturb texts; the getters give NULL when empty.
    const char* GetAway() const { return m_away.empty() ? nullptr : m_away.c_str(); }
    const char* GetDnd() const { return m_dnd.empty() ? nullptr : m_dnd.c_str(); }
    void SetAway(const std::string& text);
    void SetDnd(const std::string& text);

    // Logging switch.
    bool IsLogged() const { return m_logging && !m_name.empty(); }
    void ToggleLogging();

    // TRUE once after login: the first channel join.
    bool CheckFirstJoin();
    // TRUE once after login: the session's first request to enter a channel,
    // which belongs to its logon (the joins after it are the user's own
    // changes, bounded on a networked server).
    bool TakeFirstEntry() { return std::exchange(m_firstEntry, false); }

    // Ignore and watch lists (names compared without regard to case). The
    // ignore test costs the same however long the list is. A name is added
    // only while the list holds fewer than kMaxIgnoredNames (a stored list
    // that holds more is kept whole) and only when it is an account name.
    bool IsIgnoring(std::string_view name) const;
    IgnoreToggleResult ToggleIgnore(const std::string& name);
    // Each ignored name preceded by ", ", in the order they were added.
    std::string GetIgnoreText() const;
    bool IsWatching(const std::string& name) const;
    WatchToggleResult ToggleWatch(const std::string& name);
    const std::vector<std::string>& GetWatchList() const { return m_watchList; }

    // Records. Keys are compared without regard to case.
    const CMyMapStringToString& GetRecords() const { return m_records; }
    // Sets the bucket count of the records map, which loads keep; it decides
    // the order in which the records are listed and stored.
    void InitRecordsHashTable(uint32_t size) { m_records.InitHashTable(size); }
    std::string GetRecord(const std::string& key) const;
    // Sets the changed flag unless the record already holds that value.
    void SetRecord(const std::string& key, const std::string& value);
    // Decimal; 0 for a missing or empty value.
    int32_t GetRecordInt(const std::string& key) const;
    void SetRecordInt(const std::string& key, int32_t value);
    // A 64-bit file time stored as "%d %d" of its low and high halves; (0, 0)
    // when the value is not two numbers.
    std::pair<uint32_t, uint32_t> GetRecordPair(const std::string& key) const;
    void SetRecordTime(const std::string& key, uint64_t fileTime);
    void SetRecordTime(const std::string& key);  // now
    // The profile texts are bounded: a write that would give the account more
    // than kMaxProfileKeys "profile\..." keys or more than kMaxProfileBytes of
    // them is refused (FALSE, nothing written); one that makes the profile no
    // larger always passes. size is the profile's size before the write (from
    // GetProfileSize) and is kept up to date, so a batch of writes costs one
    // walk over the records.
    ProfileSize GetProfileSize() const;
    bool SetProfileRecord(const std::string& key, const std::string& value, ProfileSize& size);
    bool IsLocalOnly() const { return GetRecordInt("Velk\\LocalOnly") != 0; }
    void SetLocalOnly(int32_t value) { SetRecordInt("Velk\\LocalOnly", value); }

    // Records, ladder statistics and status strings (UserRecords.cpp).
    void AddToRecord(const std::string& key, int32_t delta);
    void RecordGameResult(uint32_t result, bool ladder, bool broodWar, bool league);
    uint32_t GetWins() const;
    uint32_t GetLadderRank(bool broodWar) const;
    std::string GetStatString() const;
    LadderStatsCache& GetLadderStats() { return m_ladderStats; }
    void LoadLadderStats(bool broodWar);
    void StoreLadderStats(bool broodWar);
    void ResetLadder();
    std::string GetGamesText(bool normal, bool broodWar) const;
    std::string GetProductNormalText(const std::string& product) const;
    std::string GetProductLadderText(const std::string& product) const;
    LadderDataRecord GetLadderData(bool broodWar) const;

    // The talk flood quota of the lines said in a channel (talk and emotes):
    // TRUE when the line may be sent.
    bool CheckTalkQuota(const std::string& text);
    // The bound on this user's own lines over the main-server link (see
    // CRelayAllowance): TRUE, and counted, when one more may go now.
    bool TakeRelayAllowance();

    // Saving state. The changed flag is set by every change that must be saved;
    // storage clears it after a successful save.
    bool IsChanged() const { return m_changed; }
    void SetChanged() { m_changed = true; }
    void ClearChanged() { m_changed = false; }
    // Networked, for an account of this server: tells the main server the
    // account changed (message type 15).
    void SendAccountUpdate();
    // Loaded only for a ladder or rating computation; its caller releases it.
    bool IsTemporary() const { return m_temporary; }
    void SetTemporary(bool temporary) { m_temporary = temporary; }
    // A chat-gateway guest: never saved and never sent to the main server as an account.
    bool IsGuest() const { return m_guest; }
    void SetGuest() { m_guest = true; }
    // For the account look-ups made for this user, and the lines it can
    // repeat at will: its connection as an outsider (see COutsider), guest or
    // account holder; NULL for a user without a connection here.
    COutsider* AsOutsider() const;

    // The account stream.
    void Store(ArchiveWriter& ar) const;
    std::vector<uint8_t> StoreStream() const;
    // Reads one account stream of version 5, 6 or 7 (or higher, read as 7).
    // FALSE, with the account unchanged but its stream version kNoStreamVersion,
    // when the stream is short, malformed, of another version or under a name
    // no client could choose. With an expected name, a stream that holds
    // another account (compared without regard to case) is refused too.
    bool Load(ArchiveReader& ar, std::string_view expectedName = {});
    bool LoadStream(std::span<const uint8_t> bytes, std::string_view expectedName = {});
    // The version found by the last load; kNoStreamVersion when none was read.
    uint32_t GetStreamVersion() const { return m_streamVersion; }

    // The user record of the network and the user database: the name and the
    // whole account stream; address, hash and ID are the sender's to fill.
    void ToTrackerUser(CTrackerUser& record) const;
    // Loads the account stream that the record carries, as LoadStream.
    bool LoadFromTrackerUser(const CTrackerUser& record, std::string_view expectedName = {});

private:
    friend class CChannel;

    std::vector<std::string> GetLadderRecordKeys() const;
    void NotifyChanged();
    void WriteWatchRecord();
    void RebuildWatchList();

    uint8_t m_passwordHash[kPasswordHashSize] = {};
    uint32_t m_accountTime = 0;
    LadderStatsCache m_ladderStats;
    bool m_remote = false;
    // Entries of this user in channel member arrays (kept by CChannel).
    uint32_t m_channelEntries = 0;
    std::string m_homeServer;
    uint32_t m_homeServerAddress;
    bool m_changed = false;
    bool m_firstJoin = true;
    bool m_firstEntry = true;
    bool m_chatOnly = false;
    bool m_logging;
    std::string m_channel;
    std::string m_game;
    std::string m_name;
    std::string m_address;
    std::string m_statString;
    std::string m_clientTag = "RATS";
    std::string m_dnd;
    std::string m_away;
    std::vector<std::string> m_ignoreList;
    std::unordered_set<std::string, NoCaseHash, NoCaseEqual> m_ignored;  // the names of m_ignoreList
    std::vector<std::string> m_watchList;
    CMyMapStringToString m_records;
    uint32_t m_flags = 0;
    uint32_t m_latency = 0;
    std::string m_version = "Unknown";
    uint32_t m_streamVersion = kNoStreamVersion;
    CBufferedConnection* m_connection = nullptr;
    bool m_temporary = false;
    bool m_guest = false;

    // Talk quota state.
    time_t m_burstStart = 0;
    std::string m_lastLine;
    uint32_t m_burstCount = 0;
    time_t m_repeatTime = 0;

    CRelayAllowance m_relayAllowance;
};
