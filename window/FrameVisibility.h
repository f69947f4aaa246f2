// How the main window is minimised and brought back. With the tray icon a
// minimised window is hidden, so that it leaves no taskbar button, and it no
// longer counts as minimised: showing it again ("Open Velk", a double click on
// the icon) then shows a plain window, which the desktop does not minimise
// once more. Without the icon minimising is the desktop's own. Opening always
// ends with the window shown, not minimised and in front, and with every modal
// dialog open over it (which the desktop minimises along with the window)
// restored and in front of it, the last opened in front, so the window can be
// used again.
#pragma once

// What the rules need of the frame.
class CFrameControl {
public:
    virtual ~CFrameControl() = default;
    virtual bool IsFrameShown() const = 0;
    virtual bool IsFrameMinimised() const = 0;
    virtual void ShowFrame(bool show) = 0;
    // No longer minimised; a hidden frame stays hidden.
    virtual void RestoreFrame() = 0;
    virtual void RaiseFrame() = 0;
    // The modal dialogs open now, counted in the order they were opened.
    virtual int OpenDialogCount() const = 0;
    // The dialog no longer minimised, and in front.
    virtual void RestoreDialog(int index) = 0;
};

class CFrameVisibility {
public:
    CFrameVisibility(CFrameControl& frame, bool tray) : m_frame(frame), m_tray(tray) {}

    // The desktop reports the frame minimised (TRUE) or restored.
    void OnMinimised(bool minimised);
    // "Open Velk" and a double click on the icon.
    void Open();

private:
    CFrameControl& m_frame;
    bool m_tray;
};
