/*
 * Forwards the world's user, channel, game and log hooks to at most one connected view through a
 * file-level pointer; each forwarder does nothing while no view is connected. ConnectServerView
 * sets or clears all the hooks together and gives channels and games that already exist their tree
 * nodes.
 */
#include "window/ViewHooks.h"

#include "foundation/Log.h"
#include "world/ChannelList.h"
#include "world/Game.h"
#include "world/GameList.h"
#include "world/GameHooks.h"
#include "world/UserEvents.h"

namespace {

// This is the connected view, or null; every forwarder checks it before each call.
CServerViewSink* theView = nullptr;

void AddUser(CUser& user)
{
    if (theView)
        theView->AddUser(user);
}

void RemoveUser(CUser& user)
{
    if (theView)
        theView->RemoveUser(user);
}

void UpdateUser(CUser& user)
{
    if (theView)
        theView->UpdateUser(user);
}

HTREEITEM AddChannel(const std::string& name)
{
    // The node handle is 0 when no view is connected, and RemoveItem later skips 0.
    return theView ? theView->AddChannel(name) : 0;
}

HTREEITEM AddGame(const std::string& name)
{
    return theView ? theView->AddGame(name) : 0;
}

// A channel or game made while no view was connected has no node.
void RemoveItem(HTREEITEM item)
{
    // TVI_ROOT is never removed, like the 0 of an item with no node.
    if (theView && item != 0 && item != TVI_ROOT)
        theView->RemoveItem(item);
}

void AddLogLine(const std::string& line)
{
    if (theView)
        theView->AddLogLine(line);
}

}  // namespace

void ConnectServerView(CServerViewSink* view)
{
    theView = view;
    theUserHooks.viewAddUser = view ? AddUser : nullptr;
    theUserHooks.viewRemoveUser = view ? RemoveUser : nullptr;
    theUserHooks.viewUpdateUser = view ? UpdateUser : nullptr;
    theChannelListHooks.viewAddChannel = view ? AddChannel : nullptr;
    theChannelListHooks.viewRemoveItem = view ? RemoveItem : nullptr;
    theChannelListHooks.viewUpdateUser = view ? UpdateUser : nullptr;
    theGameHooks.viewAddGame = view ? AddGame : nullptr;
    theGameHooks.viewRemoveItem = view ? RemoveItem : nullptr;
    SetLogLineHook(view ? AddLogLine : nullptr);
    // Disconnecting clears the hooks but leaves the existing items' stored nodes as they are.
    if (!view)
        return;
    // What exists already (the configuration's channels) gets its node like
    // everything made from now on.
    for (const auto& channel : theChannelList.GetChannels())
        channel->SetTreeItem(view->AddChannel(channel->GetName()));
    // Games are given their nodes by index, just as channels are given theirs.
    for (size_t i = 0; i < theGameList.GetCount(); ++i) {
        CGame* game = theGameList.GetGame(i);
        game->SetTreeItem(view->AddGame(game->GetName()));
    }
}

void UpdateViewStatusLine()
{
    if (theView)
        theView->UpdateStatusLine();
}
