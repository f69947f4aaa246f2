/*
 * Draws the program's icon at run time: a fully transparent square of the given size with a filled
 * blue circle on it and a bold white "V" centred on the circle, copied into a wxIcon.
 */
#include "window/gui/ServerIcon.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/image.h>

wxIcon ServerIcon(int size)
{
    wxImage image(size, size);
    image.InitAlpha();
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.SetAlpha(x, y, 0);
    wxBitmap bitmap(image);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBrush(wxBrush(wxColour(32, 72, 160)));
        dc.SetPen(wxPen(wxColour(16, 40, 96)));
        dc.DrawEllipse(0, 0, size, size);
        dc.SetTextForeground(*wxWHITE);
        dc.SetFont(wxFontInfo(size * 5 / 8).Bold());
        wxSize extent = dc.GetTextExtent("V");
        dc.DrawText("V", (size - extent.x) / 2, (size - extent.y) / 2);
    }
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    return icon;
}
