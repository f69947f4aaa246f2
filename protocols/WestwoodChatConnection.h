// CWestwoodChatConnection: a Westwood Online chat client (Tiberian Sun) on the
// Westwood chat port. The protocol is IRC-like, one command per line: the
// client logs in with NICK, apgar (its encoded password) and USER, then lists,
// joins and talks in the server's channels as an ordinary user online with the
// client tag "STWW"; every chat event that reaches it is rendered here as a
// line. The game commands and the mapping between the server's names and the
// names the client is shown live in WestwoodChatGames.cpp.
//
// Promises: USER logs in only a nick whose account password was verified by
// apgar since the last NICK, and only when that nick is not online; an
// address that guesses passwords is refused at apgar without a check
// (CPasswordGuard); a client that has not logged in within kLoginTimeout
// seconds is closed; no client text is used as a format, and names and
// texts in the lines sent never hold a control byte (the two 0x01 bytes that
// frame an action are the protocol's, not text). An action sent to a user
// reaches only that user; other client-to-client requests reach nobody.
#pragma once
#include "foundation/HashMaps.h"
#include "foundation/LineConnection.h"

#include <cstdint>
#include <ctime>
#include <string>

class CChannel;
class CUser;

class CWestwoodChatConnection : public CLineConnection {
public:
    static constexpr time_t kLoginTimeout = 120;
    // The characters of the apgar text that count.
    static constexpr size_t kApgarLength = 8;

    CWestwoodChatConnection();

    bool HandleLine() override;
    void OnLogin();
    void OnChannelJoined(CChannel* channel) override;
    void OnChannelEvent(uint32_t event, CChannel* channel, CUser* user, const char* text) override;
    void OnTimeout() override;

    const std::string& GetNick() const { return m_strNick; }
    const std::string& GetServerName() const { return m_strServerName; }
    const std::string& GetClientProduct() const { return m_strClientProduct; }

    // Names and games (WestwoodChatGames.cpp).
    // The shown name of a server channel, or the server name of a shown one.
    std::string MapChannelName(const std::string& name);
    // The alias this client is shown for a user name.
    std::string MapUserName(const std::string& name);
    // The user name a client's target stands for: the real name of an alias
    // this client was shown for a user online, else the target itself.
    std::string TargetName(const std::string& target);
    void SendList(const std::string& listType, const std::string& gameType);
    void JoinGame(const std::string& argument);
    void SetGameOptions(const std::string& argument);
    void StartGame();
    void SendSquadInfo(const std::string& argument);
    // Sends the current game list to every Westwood client in a chat channel.
    void RefreshGameLists();
    // The id of the first team that has the user as a member, 0 when none.
    static int GetTeamId(const CUser& user);

private:
    // Sends the refusal "ERROR :Closing Link ..." with the reason and ends the
    // connection once it has gone out; FALSE, for the dispatcher.
    bool Refuse(const char* reason);
    bool Nick(const std::string& argument);
    bool Apgar(const std::string& argument);
    bool User(const std::string& argument);
    void Join(const std::string& argument);
    void Part();
    void PrivMsg(const std::string& argument);
    // A PRIVMSG text that begins with 0x01 (a client-to-client request).
    void ClientRequest(CUser& user, const std::string& target, const std::string& text);
    void Topic(const std::string& argument);
    void Kick(const std::string& argument);
    void Page(const std::string& argument);

    // One line with CR LF; FALSE when it did not fit.
    bool SendReply(const std::string& line);
    // ":server numeric nick :text".
    void SendNumeric(int numeric, const std::string& text);
    // ":server numeric nick first:second", the lines of LIST.
    void SendListLine(int numeric, const std::string& first, const std::string& second);
    void SendNames(CChannel& channel, const std::string& shownChannel);
    std::string OwnName();
    std::string ShownChannel(CChannel* channel);

    std::string m_strServerName;
    std::string m_strNick;
    std::string m_strClientProduct;
    CMyMapStringToString m_nameMap;
    // The nick's password was verified by apgar since the last NICK.
    bool m_bNickVerified = false;
    // While a JOINGAME is handled: the game channel it asked for, which its
    // refusal names.
    std::string m_strAskedGameChannel;
};
