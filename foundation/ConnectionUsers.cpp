/*
 * One file-local pointer holds the registry; GetConnectionUsers answers NULL until it is set.
 */
#include "foundation/ConnectionUsers.h"

namespace {
CConnectionUsers* g_users = nullptr;
}

void SetConnectionUsers(CConnectionUsers* users)
{
    g_users = users;
}

CConnectionUsers* GetConnectionUsers()
{
    return g_users;
}
