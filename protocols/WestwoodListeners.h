// The three Westwood listeners (chat, server list, nick registration): opened
// by the programs' start-up, each deleted by the socket pump at the end of the
// run (or by CloseWestwoodListeners), and forgotten here when it is deleted.
#pragma once
#include <string>
#include <vector>

class CNetSocket;
class CWestwoodListener;
class CWestwoodServiceListener;

// Creates the three listeners on their configured ports; a listener that
// cannot listen is logged and the server goes on without it. A line for the
// operator for each that does not listen, naming its port and the error.
std::vector<std::string> OpenWestwoodListeners();
// Deletes the listeners still open.
void CloseWestwoodListeners();

// The listeners, NULL before OpenWestwoodListeners and after each is deleted.
CWestwoodListener* GetWestwoodListener();
CWestwoodServiceListener* GetServerListListener();
CWestwoodServiceListener* GetRegisterListener();

// A listener that is being deleted is forgotten.
void ForgetWestwoodListener(const CNetSocket* listener);
