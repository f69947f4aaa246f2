// CChannel: one chat room with its members (in order of entry, not owned), its
// flags and user limit, the string properties that Westwood game lobbies use
// and a ban list. The channel owns the fan-out of its traffic: a newcomer gets
// the channel and its member list and the members its entry; leaves, talk,
// emotes and flag changes go to the members in each one's own protocol; and
// while the server is part of the network, each such event of a local user is
// told to the main server.
#pragma once
#include "foundation/HashMaps.h"
#include "foundation/TreeObject.h"
#include "records/ChannelEvent.h"
#include "world/ChatEvent.h"

#include <cstdint>
#include <string>
#include <vector>

class CUser;

enum ChannelFlags : uint32_t {
    CHANNEL_NO_OPERATOR = 0x01,  // the first to enter does not become operator
    CHANNEL_MODERATED = 0x02,    // talk and emotes reach network administrators only
    CHANNEL_HIDDEN = 0x04,       // not offered in the clients' channel list
    CHANNEL_RESTRICTED = 0x10,   // only users with flag 0x01, 0x04 or 0x08 enter
    CHANNEL_PERMANENT = 0x20,    // kept when the last member leaves
};

// The main-server link of the channels. Null (a stand-alone server): nothing is sent.
struct ChannelHooks {
    // A channel event of a local user: kind, the user's flags and latency, the
    // channel's name, the user's name and the text.
    void (*sendChannelEvent)(uint32_t kind, const CUser& user, const std::string& channel, const std::string& text);
};

// All null at start; tests assign {} to forget every hook.
extern ChannelHooks theChannelHooks;

// The flags word the account keeps (GetFlags adds 0x10 for a chat-only user):
// the base of every change of a user's flags by the channels.
uint32_t GetStoredFlags(const CUser& user);

// Channel talk kinds: a plain line, or an emote.
enum : int { TALK_KIND_TALK = 4, TALK_KIND_EMOTE = 5 };

class CChannel : public CTreeObject {
public:
    static constexpr uint32_t kDefaultMaxUsers = 40;

    CChannel() : CChannel(std::string()) {}
    explicit CChannel(std::string name);
    ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    const std::string& GetName() const { return m_name; }
    uint32_t GetUserCount() const { return static_cast<uint32_t>(m_members.size()); }
    uint32_t GetMaxUsers() const { return m_maxUsers; }
    void SetMaxUsers(uint32_t maxUsers) { m_maxUsers = maxUsers; }
    const std::vector<CUser*>& GetUsers() const { return m_members; }
    bool IsMember(const CUser* user) const;

    void AddFlags(uint32_t mask) { m_flags |= mask; }
    // TRUE when every bit of the mask is set.
    bool HasFlags(uint32_t mask) const { return (m_flags & mask) == mask; }

    // Properties; keys compared without regard to case. A missing key reads "".
    void SetProperty(const std::string& key, const std::string& value);
    void RemoveProperty(const std::string& key);
    std::string GetProperty(const std::string& key) const;
    void SetIntProperty(const std::string& key, int value);
    // A Westwood game lobby: "WW\Data" is not empty.
    bool HasGameData() const;
    bool IsGameStarted() const;

    // The ban list holds lower-cased names; a name may stand on it twice.
    bool IsAllowed(const std::string& name) const;
    void Ban(const std::string& name);
    // Removes the first entry of the name.
    void Unban(const std::string& name);
    void UnbanAll() { m_banList.clear(); }

    // The entry fan-out: the channel and the member list to the newcomer (a
    // Westwood user renders its own entry), its JOIN to the others.
    void AddUser(CUser* user);
    // The leave fan-out, and operator status to the first remaining member
    // unless the configuration gives the name 0x01. TRUE when the channel must
    // be kept (permanent, or still occupied).
    bool RemoveUser(CUser* user);
    // Talk (kind 4) or emote (kind 5) under the speaker's flood quota; the
    // line of a remote speaker, relayed by the main server, passed the quota
    // of its home server and is delivered as it comes.
    void Talk(CUser* user, const std::string& text, int kind);
    // Delivers one event to the members. An information event (16) goes to
    // game clients as talk with flags 1, and the caller's header becomes 18.
    void Broadcast(ChatEventHeader& header, const std::string& name, const std::string& text, bool includeSender);
    // FLAGS to every member, the user included.
    void UpdateUserFlags(CUser* user);
    // The connection's channel-event hook of every member online.
    void NotifyMembers(uint32_t event, CUser* user, const std::string& text);
    // The names of the members online, each followed by a blank.
    std::string GetMemberNames() const;
    // A join event to the main server for every local member online.
    void ResyncMembers();

private:
    friend class CUser;

    // Calls fn for each member in order; a member that left meanwhile (a call
    // may close connections) is passed over. Every member is a user that
    // exists: a user leaves the array at the latest when it is deleted.
    template <class Fn> void ForEachMember(Fn&& fn) const;
    void Enlist(CUser* user);
    void Unlist(std::vector<CUser*>::iterator entry);
    // A user being deleted leaves every member array that still holds it,
    // without any fan-out.
    static void ForgetEverywhere(const CUser* user);
    void SendToMainServer(uint32_t kind, const CUser& user, const std::string& text) const;

    uint32_t m_flags = 0;
    uint32_t m_maxUsers = kDefaultMaxUsers;
    CMyMapStringToString m_properties;
    std::string m_name;
    std::vector<std::string> m_banList;
    std::vector<CUser*> m_members;
    // Counts entries and leaves, so a walk over the members re-checks them
    // only when the list changed under it.
    uint64_t m_memberChanges = 0;
    // Every channel that exists, for ForgetEverywhere.
    CChannel* m_prevChannel = nullptr;
    CChannel* m_nextChannel = nullptr;
    static CChannel* s_firstChannel;
};
