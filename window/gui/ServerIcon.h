// The program's icon, drawn at run time: the frame's, the tray's and the
// About box's.
#pragma once
#include <wx/icon.h>

wxIcon ServerIcon(int size);
