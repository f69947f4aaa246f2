// The game messages of a logged-on Battle.net client: creating, listing,
// joining, starting and leaving games, game results, the ladder listing and
// the advertisement rotation.
#include "protocols/BnetGameMessages.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "protocols/BnetConnection.h"
#include "protocols/BnetPayloadReader.h"
#include "protocols/BnetReplyFields.h"
#include "world/BannerList.h"
#include "world/CommandProcessor.h"
#include "world/GameHooks.h"
#include "world/GameList.h"
#include "world/ServerStats.h"
#include "world/User.h"
#include "world/UserList.h"

#include <arpa/inet.h>

#include <cstring>

#include <string>
#include <vector>

// Being a global, it starts zero-initialized, so ladderData stays null until something assigns it,
// and OnLadderData then sends ten empty entries.
BnetGameHooks theBnetGameHooks;

namespace {

// Caps the entries of both game listings; PutEntry can stop a listing sooner when the payload
// would pass kBnetMaxPayload.
constexpr size_t kMaxListedGames = 20;
constexpr size_t kLadderListingEntries = 10;
// Added to ClockNow() after each banner is chosen; checks that come before that time send nothing.
constexpr time_t kAdvertisementInterval = 120;

// Little-endian read of four raw bytes. Bytes 01 02 03 04 give 0x04030201, which PutU32 writes
// back as 01 02 03 04, so a four-byte tag is echoed unchanged. p[3] is widened before the shift so
// the top bit does not land in a signed int.
uint32_t ReadU32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Log word for result codes 0 to 4; for any other code it returns null and the caller logs the
// number instead.
const char* ResultWord(uint32_t result)
{
    static const char* const words[] = {"PLAYING", "WIN", "LOSS", "DRAW", "DISC"};
    return result < 5 ? words[result] : nullptr;
}

// The game's port in network byte order, as the client reads it.
void PutPort(BnetBytes& out, uint32_t port)
{
    // High byte first, and only the low 16 bits are sent: port 6112 (0x17E0) goes out as 17 E0.
    out.push_back(static_cast<uint8_t>(port >> 8));
    out.push_back(static_cast<uint8_t>(port));
}

// A full listing entry: flags, six zero bytes, then a block laid out like a sockaddr_in (family 2,
// port, address, 8 zero bytes), the requested state, a fixed 100 word, and the name, password and
// info strings.
BnetBytes ListEntry(const CGame& game)
{
    BnetBytes e;
    PutU16(e, game.GetFlags());
    PutU16(e, 0);
    PutU32(e, 0);
    PutU16(e, 2);
    PutPort(e, game.GetPort());
    PutU32(e, game.GetAddress());  // stored in network order: its bytes go as they are
    PutZeros(e, 8);
    PutU32(e, game.GetRequestedState());
    PutU32(e, 100);
    PutStr(e, game.GetName());
    PutStr(e, game.GetPassword());
    PutStr(e, game.GetInfo());
    return e;
}

// The entry for limited clients: it has no leading flags, and 16 zero bytes stand where the full
// entry puts its 8 zero bytes, the state and the 100 word.
BnetBytes LimitedListEntry(const CGame& game)
{
    BnetBytes e;
    PutU16(e, 2);
    PutPort(e, game.GetPort());
    PutU32(e, game.GetAddress());
    PutZeros(e, 16);
    PutStr(e, game.GetName());
    PutStr(e, game.GetPassword());
    PutStr(e, game.GetInfo());
    return e;
}

// Every user whose game it is gets none; the lines count for the client at peer.
void ClearGameOfUsers(const std::string& game, const std::string& peer)
{
    // The loop only clears game names and never changes the user list, so indexing by position
    // stays valid. The name comparison ignores case.
    for (size_t i = 0; i < theUserList.GetCount(); ++i) {
        CUser* user = theUserList.GetUser(i);
        if (!EqualsNoCase(user->GetGameName(), game))
            continue;
        thePeerLog.Write(peer, "game", LOG_DETAIL, "Cleared Game of %s", user->GetName().c_str());
        user->SetGame("");
    }
}

// The info text after its first CR, less its last character.
std::string MapNameOf(const std::string& info)
{
    // Example: "x\rMap1\r" leaves "Map1\r", and popping the last character gives "Map1". Without a
    // CR the whole text loses its last character ("abc" gives "ab"). Empty info gives empty.
    size_t cr = info.find('\r');
    std::string rest = cr == std::string::npos ? info : info.substr(cr + 1);
    if (!rest.empty())
        rest.pop_back();
    return rest;
}

}  // namespace

// The game is dropped only when it has not started and this user is its creator (names compared
// ignoring case). Otherwise nothing changes, and the user's game name is not cleared here.
void CBnetConnection::OnLeaveGame()
{
    CUser* user = GetUser();
    if (!user)
        return;
    CGame* game = user->GetGame();
    thePeerLog.Write(PeerAddress(), "game", LOG_ERROR, "CloseGame from %s", user->GetName().c_str());
    thePeerLog.Write(PeerAddress(), "game", LOG_ERROR, "Game is %s", game ? game->GetName().c_str() : "NULL");
    if (game && !game->IsStarted() && EqualsNoCase(game->GetCreator(), user->GetName()))
        theGameList.RemoveGame(game->GetName());
}

void CBnetConnection::OnLimitedGameList()
{
    if (!GetUser())
        return;
    BnetBytes reply;
    // Count placeholder at offset 0, patched once the entries are known.
    PutU32(reply, 0);
    uint32_t count = 0;
    for (size_t i = 0; i < theGameList.GetCount() && count < kMaxListedGames; ++i) {
        const CGame& game = *theGameList.GetGame(i);
        if (!game.IsShareware())
            continue;
        // When the next entry would overflow the message, listing stops, and count holds only the
        // entries actually appended.
        if (!PutEntry(reply, LimitedListEntry(game)))
            break;
        ++count;
    }
    PatchU32(reply, 0, count);
    Reply(0x03, reply);
}

void CBnetConnection::OnListGames()
{
    // 16 bytes cover the type word and the 12 skipped bytes; the name may be empty, because the
    // reader stops at the payload's end.
    if (PayloadSize() < 16)
        return CloseMalformed();
    CUser* user = GetUser();
    if (!user || IsClosing())
        return;
    BnetPayloadReader in(Payload(), PayloadSize());
    // Only the low 16 bits are compared with the game flags; a type of 0 matches every game.
    uint16_t type = static_cast<uint16_t>(in.U32());
    in.Take(12);
    std::string name = in.Str();

    BnetBytes reply;
    PutU32(reply, 0);
    uint32_t count = 0;
    // A lookup by name yields at most one entry. It checks only that the game has not started and
    // the type; open, password and product are not checked.
    if (!name.empty()) {
        const CGame* game = theGameList.FindGame(name);
        if (game && !game->IsStarted() && (type == 0 || game->GetFlags() == type) &&
            PutEntry(reply, ListEntry(*game)))
            count = 1;
    } else {
        // Local games first, then those of other servers.
        bool full = false;
        // Two passes: local games, then remote ones. Both full and the 20-entry cap carry over
        // from the first pass to the second.
        for (bool remote : {false, true}) {
            for (size_t i = 0; !full && i < theGameList.GetCount() && count < kMaxListedGames; ++i) {
                const CGame& game = *theGameList.GetGame(i);
                // A game is listed only if it matches the type, is open, has no password, has the
                // same shareware, expansion and product as this client, is not remote for a
                // local-only user, and has not started.
                if (game.IsRemote() != remote || (type != 0 && game.GetFlags() != type) || !game.IsOpen() ||
                    !game.GetPassword().empty() || game.IsShareware() != m_bLimitedClient ||
                    game.IsExpansion() != m_bExpansion || game.GetProduct() != m_dwClientVersion ||
                    (remote && user->IsLocalOnly()) || game.IsStarted())
                    continue;
                full = !PutEntry(reply, ListEntry(game));
                if (!full)
                    ++count;
            }
        }
    }
    PatchU32(reply, 0, count);
    Reply(0x09, reply);
}

void CBnetConnection::OnCreateGame()
{
    const uint8_t id = MessageId();
    // Offsets traced from the reads: state 4, skip 4, flags 4, then skip nameAt-12. That puts the
    // name at 24 for 0x1A (skip 12) and at 20 for the other ids (skip 8).
    const size_t nameAt = id == 0x1A ? 24 : 20;
    if (PayloadSize() < nameAt)
        return CloseMalformed();
    CUser* user = GetUser();
    if (!user)
        return;
    if (id == 0x1C)
        thePeerLog.Write(PeerAddress(), "game", LOG_DETAIL, "OnCreateBroodwarGame %s", user->GetName().c_str());
    BnetPayloadReader in(Payload(), PayloadSize());
    uint32_t state = in.U32();
    in.Take(4);
    uint16_t requestFlags = static_cast<uint16_t>(in.U32());
    in.Take(nameAt - 12);
    std::string name = in.Str();
    std::string password = in.Str();
    std::string info = in.Str();
    // The meaning of the reply word depends on the id: for 0x1C, 0 means created and 1 means
    // refused; for the other ids it is the reverse.
    const uint32_t created = id == 0x1C ? 0 : 1;
    const uint32_t exists = id == 0x1C ? 1 : 0;

    CGame* current = user->GetGame();
    // A user already in a game who sends a nonzero state only updates that state (never for 0x08)
    // and gets no reply.
    if (current && state != 0) {
        if (id != 0x08)
            current->SetState(state);
        return;
    }
    BnetBytes reply;
    // A game goes to the main server: a new one is refused as one of a name
    // taken while the link does not take it.
    if (!CCommandProcessor::MayUseLink(user, "A new game")) {
        PutU32(reply, exists);
        Reply(id, reply);
        return;
    }
    if (current) {
        // Every form leaves the game the creator is still in, so one client
        // cannot pile up games that keep it as a player and are never purged.
        if (!current->RemovePlayer(user->GetName())) {
            std::string gone = current->GetName();
            ClearGameOfUsers(gone, PeerAddress());
            theGameList.RemoveGame(gone);
        }
        user->SetGame("");
    }
    // By this point the user has already left the previous game, so a refused name leaves them in
    // no game.
    if (theGameList.FindGame(name)) {
        PutU32(reply, exists);
        Reply(id, reply);
        return;
    }

    CGame* game = theGameList.AddGame(name);
    // inet_addr returns the address in network byte order, or INADDR_NONE when PeerAddress does
    // not parse. The value is stored as returned.
    uint32_t address = inet_addr(PeerAddress().c_str());
    thePeerLog.Write(PeerAddress(), "game", LOG_DETAIL, "Client IP %d %x", static_cast<int>(address), address);
    game->SetAddress(address);
    game->SetPassword(password);
    game->SetInfo(info);
    game->SetPort(m_dwUdpPort);
    // Games made with 0x08 get no map name, shareware or expansion mark, product or creator. With
    // no creator, OnLeaveGame's creator check never matches such a game.
    if (id != 0x08) {
        game->SetMapName(MapNameOf(info));
        if (m_bLimitedClient)
            game->SetShareware();
        else if (m_bExpansion)
            game->SetExpansion();
        game->SetProduct(m_dwClientVersion);
        game->SetCreator(user->GetName());
    }
    game->SetFlags(requestFlags);
    game->ResetFlags();
    // Published only on a publish server, and only when the hook is set.
    if (IsPublishServer() && theGameHooks.sendPublishGame)
        theGameHooks.sendPublishGame(*game);
    // The creator joins as the first player, with result 0, the same as in OnGameJoined.
    user->SetGame(game->GetName());
    game->AddPlayer(user->GetName());
    game->SetPlayerResult(user->GetName(), 0);
    if (id != 0x1A)
        thePeerLog.Write(PeerAddress(), "game", LOG_ERROR, "New Game from %s: %s", user->GetName().c_str(),
                         name.c_str());
    if (id == 0x1C)
        theServerStats.CountGame();
    PutU32(reply, created);
    Reply(id, reply);
}

void CBnetConnection::OnGameJoined()
{
    if (PayloadSize() < 8)
        return CloseMalformed();
    CUser* user = GetUser();
    if (!user)
        return;
    BnetPayloadReader in(Payload(), PayloadSize());
    in.Take(8);
    std::string name = in.Str();
    CGame* game = theGameList.FindGame(name);
    if (!game) {
        user->SetGame("");
        // Setting the next time to now lets the next advertisement check after the first send a
        // banner at once.
        m_tNextAdvertisement = ClockNow();
        return;
    }
    user->SetGame(game->GetName());
    game->AddPlayer(user->GetName());
    game->SetPlayerResult(user->GetName(), 0);
    if (game->IsTeamGame())
        CCommandProcessor::SendMessage(
            user, "This is a TEAMGAME. To agree issue the command /teamgame before the game starts!", 0);
}

void CBnetConnection::OnGameResult()
{
    if (PayloadSize() < 8)
        return CloseMalformed();
    BnetPayloadReader in(Payload(), PayloadSize());
    in.Take(4);
    uint32_t count = in.U32();
    // Each result word needs 4 bytes after the 8-byte header. A 48-byte payload allows at most
    // (48-8)/4 = 10, which bounds the vector before any allocation.
    if (count > (PayloadSize() - 8) / 4)
        return CloseMalformed();
    std::vector<uint32_t> results;
    for (uint32_t i = 0; i < count; ++i)
        results.push_back(in.U32());
    std::vector<std::string> names;
    // Names can be fewer than count when the payload ends early. The loop below indexes results by
    // names, and since names.size() is at most count, results[i] is always valid.
    for (uint32_t i = 0; i < count && in.HasMore(); ++i)
        names.push_back(in.Str());
    in.Str();  // the map name
    std::string report = in.Str();

    CUser* user = GetUser();
    if (!user)
        return;
    thePeerLog.Write(PeerAddress(), "game", LOG_ERROR, "GameReport from %s:", user->GetName().c_str());
    CGame* game = user->GetGame();
    if (!game) {
        user->SetGame("");
        return;
    }
    uint32_t ownResult = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name.empty())
            continue;
        if (const char* word = ResultWord(results[i]))
            thePeerLog.Write(PeerAddress(), "game", LOG_ERROR, "%s %s", name.c_str(), word);
        else
            thePeerLog.Write(PeerAddress(), "game", LOG_ERROR, "%s %d", name.c_str(), static_cast<int>(results[i]));
        // Only the reporter's own nonzero result goes into their record, and not for ladder games;
        // it is also what the publish hook receives.
        if (name == user->GetName() && results[i] != 0) {
            if (!game->IsLadder())
                user->RecordGameResult(results[i], false, game->IsExpansion(), game->TestFlags14());
            ownResult = results[i];
        }
        // The result of every named player is stored, including 0.
        game->SetPlayerResult(name, static_cast<int32_t>(results[i]));
    }
    if (IsPublishServer() && theGameHooks.sendGameReport)
        theGameHooks.sendGameReport(*game, *user, report, ownResult);
    game->SetPlayerReport(user->GetName(), report);
    // The reporter leaves the game; when RemovePlayer returns false, the game itself is removed.
    if (!game->RemovePlayer(user->GetName()))
        theGameList.RemoveGame(game->GetName());
    user->SetGame("");
}

void CBnetConnection::OnStartCheck()
{
    CUser* user = GetUser();
    if (!user)
        return;
    // Reply word: 0 when the user is in no game, 1 once the game is started, 2 when IsStatFieldTwo
    // is set, and 3 when TestFlags14 is set (3 overrides 2). The game starts even when its team
    // mode is aborted below.
    uint32_t result = 0;
    if (CGame* game = user->GetGame()) {
        game->Start();
        thePeerLog.Write(PeerAddress(), "game", LOG_ERROR, "%s", game->GetInfo().c_str());
        result = 1;
        if (game->IsStatFieldTwo())
            result = 2;
        if (game->TestFlags14())
            result = 3;
        // A team game needs at least 3 players and every player's agreement; otherwise the team
        // mode is cleared and the game goes on as a normal one.
        if (game->IsTeamGame() && game->GetPlayerCount() < 3) {
            game->SendToPlayers("Teamgame aborted. Not enough players for a teamgame.");
            game->ClearTeamGame();
        } else if (game->IsTeamGame() && !game->AllPlayersAgreed()) {
            game->SendToPlayers("Teamgame aborted. Not all players agreed.");
            game->ClearTeamGame();
        }
    }
    BnetBytes reply;
    PutU32(reply, result);
    Reply(0x32, reply);
}

void CBnetConnection::OnLadderData()
{
    // 20 bytes cover the product, 4 skipped bytes, the ladder, the start index, and the requested
    // count, which is never read.
    if (PayloadSize() < 20)
        return CloseMalformed();
    if (!GetUser())
        return;
    BnetPayloadReader in(Payload(), PayloadSize());
    const uint8_t* product = in.Take(4);
    in.Take(4);
    uint32_t ladder = in.U32();
    uint32_t start = in.U32();
    // Any product other than "RATS" counts as Brood War.
    bool broodWar = memcmp(product, "RATS", 4) != 0;

    // The listing always holds ten entries, whatever count was asked for; the
    // reply's count says how many it holds, so that a client reads no further.
    BnetBytes reply;
    PutU32(reply, ReadU32(product));
    PutU32(reply, 1);
    PutU32(reply, ladder);
    PutU32(reply, start);
    const size_t countAt = reply.size();
    PutU32(reply, 0);
    std::vector<BnetLadderEntry> entries;
    if (theBnetGameHooks.ladderData)
        entries = theBnetGameHooks.ladderData(start, broodWar, ladder, &AsOutsider());
    // Pads with empty entries, or cuts off the extra ones: a hook that returns 25 entries still
    // yields 10.
    entries.resize(kLadderListingEntries, BnetLadderEntry{});
    uint32_t count = 0;
    for (const BnetLadderEntry& entry : entries) {
        BnetBytes e;
        // Each entry is its record words in order, then the name with its NUL.
        for (uint32_t word : entry.record)
            PutU32(e, word);
        PutStr(e, entry.name);
        if (!PutEntry(reply, e))
            break;
        ++count;
    }
    PatchU32(reply, countAt, count);
    Reply(0x2E, reply);
}

void CBnetConnection::OnAdvertisementCheck()
{
    if (!GetUser())
        return;
    theServerStats.CountAdRequest();
    const time_t now = ClockNow();
    CBanner* banner = nullptr;
    // On the first check the cursor restarts at -1 and a banner is chosen at once, whatever the
    // time. Later checks wait until m_tNextAdvertisement, and the time moves forward even when
    // GetNext finds no banner.
    if (!m_bAdvertised) {
        m_bAdvertised = true;
        m_nBannerCursor = -1;
        banner = theBannerList.GetNext(m_nBannerCursor);
        m_tNextAdvertisement = now + kAdvertisementInterval;
        thePeerLog.Write(PeerAddress(), "banner", LOG_DETAIL, "first banner");
    } else {
        thePeerLog.Write(PeerAddress(), "banner", LOG_DETAIL, "Bannercheck");
        if (m_tNextAdvertisement > now)
            return;
        thePeerLog.Write(PeerAddress(), "banner", LOG_DETAIL, "new banner %d", m_nBannerCursor);
        banner = theBannerList.GetNext(m_nBannerCursor);
        m_tNextAdvertisement = now + kAdvertisementInterval;
    }
    if (!banner) {
        thePeerLog.Write(PeerAddress(), "banner", LOG_DETAIL, "pbanner null");
        return;
    }
    BnetBytes reply;
    // The id and extension are read as four raw bytes and echoed byte for byte.
    PutU32(reply, ReadU32(banner->GetBannerId()));
    PutU32(reply, ReadU32(banner->GetExtension()));
    PutU32(reply, banner->GetFileTime().dwLowDateTime);
    PutU32(reply, banner->GetFileTime().dwHighDateTime);
    PutStr(reply, banner->GetFileName());
    PutStr(reply, banner->GetURL());
    // A reply too large for one message is not sent, although the cursor and the timer have
    // already moved on.
    if (reply.size() <= kBnetMaxPayload)
        Reply(0x15, reply);
}
