/*
 * Holds the single theUserHooks instance that each part sets its hooks on.
 */
#include "world/UserEvents.h"

UserHooks theUserHooks;
