// CChannelList: every channel of the server, in order of creation, owned by the
// list. Every entry into a channel goes through JoinChannel (or JoinGameChannel
// for Westwood game lobbies), which leaves the old channel and game first, then
// applies the refusals in a fixed order (full, password, game lobby, restricted,
// banned) and hands out channel operator status. A channel that is left empty
// is deleted unless it is permanent. One global instance, theChannelList.
#pragma once
#include "foundation/TreeObject.h"
#include "world/Channel.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CGame;
class PacketBuffer;
class CUser;

// How JoinChannel reports a refusal: as chat events naming the channel (game
// clients), or as error texts (the chat commands).
enum JoinErrorMode : int { JOIN_EVENT_ERRORS = 0, JOIN_TEXT_ERRORS = 1 };

// The parts around the channel list. Null: a server without that part (no game
// list holds the user, no server window).
struct ChannelListHooks {
    // Takes the user out of its game, and the game out of the game list when no
    // player remains.
    void (*leaveGame)(CUser& user, CGame& game);
    // The server window: a channel's tree node, its removal, a user's row.
    HTREEITEM (*viewAddChannel)(const std::string& name);
    void (*viewRemoveItem)(HTREEITEM item);
    void (*viewUpdateUser)(CUser& user);
};

// All null at start; tests assign {} to forget every hook.
extern ChannelListHooks theChannelListHooks;

class CChannelList {
public:
    CChannelList() = default;
    CChannelList(const CChannelList&) = delete;
    CChannelList& operator=(const CChannelList&) = delete;

    // A new channel with the flags that the configuration gives its name.
    CChannel* CreateChannel(const std::string& name);
    // The first channel of that name (case ignored), or NULL.
    CChannel* FindChannel(const std::string& name) const;
    const std::vector<std::unique_ptr<CChannel>>& GetChannels() const { return m_channels; }
    uint32_t GetCount() const { return static_cast<uint32_t>(m_channels.size()); }

    // Enters a channel at the user's own request (created when missing, with
    // the password as its password). A NULL or empty password is none. On a
    // networked server a local user's change of channel counts into its
    // bound on the link (CCommandProcessor::MayUseLink), the session's first
    // entry aside; a change refused there leaves the user where it is, with
    // "Message not sent." (a Westwood client, in event mode: the refusal of
    // its join).
    void JoinChannel(CUser* user, const std::string& name, const char* password, JoinErrorMode mode);
    // Enters a Westwood game lobby, as JoinChannel; a new one keeps the game data.
    void JoinGameChannel(CUser* user, const std::string& name, const char* password, const char* gameData);
    // The server moves the user into the channel (a kick, a ban), with
    // refusals as chat events, never bounded.
    void MoveToChannel(CUser* user, const std::string& name);
    void LeaveChannel(CUser* user);

    // The names offered to game clients, in order: the network's channels (when
    // publishing), the default channels not open yet, every channel not hidden.
    std::vector<std::string> GetOfferedChannelNames() const;
    // Appends the offered names to the packet, each ending in a NUL, as many
    // whole names as fit.
    void AppendChannelNames(PacketBuffer& packet) const;
    // TRUE when the channel "base-n" exists and is full.
    bool IsNumberedChannelFull(const std::string& base, int n) const;
    // Re-announces every local member to the main server.
    void ResyncWithMainServer();

    // Deletes every channel (the end of a run, and a fresh world for tests).
    void Reset();

private:
    enum class EntryKind { Channel, GameLobby };
    void Enter(CUser* user, const std::string& name, const char* password, const char* gameData, EntryKind kind,
               JoinErrorMode mode, bool own);
    void DeleteChannel(CChannel* channel);

    std::vector<std::unique_ptr<CChannel>> m_channels;
    // The first channel of each name, by lower-cased name.
    std::unordered_map<std::string, CChannel*> m_byName;
};

extern CChannelList theChannelList;

// The configuration's start-up work of the channels: the channel
// "Tiberian Sun-1" with room for 300. Registered with theConfig.AddLoadHook.
void CreateStartupChannels();
