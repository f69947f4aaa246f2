// The names a Westwood chat client is shown and its game commands. This server
// has no Westwood games yet: a name is shown as the connection's name map
// pairs it (the game lobby "Tiberian Sun-1" and the client's "#Lob_18_0") or
// else as it is, and the game and list commands are ignored as words the
// server does not know.
#include "protocols/WestwoodChatConnection.h"

#include "world/TeamList.h"
#include "world/User.h"

std::string CWestwoodChatConnection::MapChannelName(const std::string& name)
{
    std::string partner;
    return m_nameMap.Lookup(name, partner) ? partner : name;
}

std::string CWestwoodChatConnection::MapUserName(const std::string& name)
{
    std::string partner;
    return m_nameMap.Lookup(name, partner) ? partner : name;
}

void CWestwoodChatConnection::SendList(const std::string&, const std::string&) {}
void CWestwoodChatConnection::JoinGame(const std::string&) {}
void CWestwoodChatConnection::SetGameOptions(const std::string&) {}
void CWestwoodChatConnection::StartGame() {}
void CWestwoodChatConnection::SendSquadInfo(const std::string&) {}
void CWestwoodChatConnection::RefreshGameLists() {}

int CWestwoodChatConnection::GetTeamId(const CUser& user)
{
    return static_cast<int>(theTeamList.GetTeamIdOfPlayer(user.GetName()));
}
