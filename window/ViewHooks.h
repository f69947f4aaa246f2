// The server core's calls into the server window. While a view is connected,
// every login, remote login and logout, every change of a user's row, every
// channel and game made or removed and every log line reach it; with none
// connected the calls do nothing, a new channel or game gets no node (0), and
// the status line is left as it is. A view that connects gets a node for
// every channel and game there is, so its tree shows what its status line
// counts.
#pragma once
#include "foundation/TreeObject.h"

#include <string>

class CUser;

// What the window shows of the server; the window's view implements it.
class CServerViewSink {
public:
    virtual ~CServerViewSink() = default;
    virtual void AddUser(CUser& user) = 0;
    virtual void RemoveUser(CUser& user) = 0;
    virtual void UpdateUser(CUser& user) = 0;
    // The node of a new channel or game (never 0).
    virtual HTREEITEM AddChannel(const std::string& name) = 0;
    virtual HTREEITEM AddGame(const std::string& name) = 0;
    virtual void RemoveItem(HTREEITEM item) = 0;
    virtual void AddLogLine(const std::string& line) = 0;
    virtual void UpdateStatusLine() = 0;
};

// Connects the view (NULL: none). The view disconnects itself before it goes.
void ConnectServerView(CServerViewSink* view);
// The connected view's status line; nothing without a view.
void UpdateViewStatusLine();
