// velk: the game server with its operator window. It starts hidden behind a
// notification icon unless "NoTrayApp" is 1 or the desktop has no
// notification area; the first start on an empty configuration asks for the
// settings.
#include "window/gui/VelkApp.h"

wxIMPLEMENT_APP(CVelkApp);
