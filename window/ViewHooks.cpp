#include "window/ViewHooks.h"

#include "foundation/Log.h"
#include "world/ChannelList.h"
#include "world/GameHooks.h"
#include "world/UserEvents.h"

namespace {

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
    return theView ? theView->AddChannel(name) : 0;
}

HTREEITEM AddGame(const std::string& name)
{
    return theView ? theView->AddGame(name) : 0;
}

// Channels made before the window existed keep the item they were made with.
void RemoveItem(HTREEITEM item)
{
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
}

void UpdateViewStatusLine()
{
    if (theView)
        theView->UpdateStatusLine();
}
