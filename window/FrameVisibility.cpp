#include "window/FrameVisibility.h"

void CFrameVisibility::OnMinimised(bool minimised)
{
    // A report about a frame that is already hidden changes nothing.
    if (!m_tray || !minimised || !m_frame.IsFrameShown())
        return;
    m_frame.ShowFrame(false);
    m_frame.RestoreFrame();
}

void CFrameVisibility::Open()
{
    // Restored first: a frame shown while still minimised would come up
    // minimised, and with the icon be hidden again.
    if (m_frame.IsFrameMinimised())
        m_frame.RestoreFrame();
    if (!m_frame.IsFrameShown())
        m_frame.ShowFrame(true);
    m_frame.RaiseFrame();
    // A modal dialog holds the window: left minimised or behind it, it would
    // leave the window shown but deaf to the operator.
    for (int dialog = 0; dialog < m_frame.OpenDialogCount(); ++dialog)
        m_frame.RestoreDialog(dialog);
}
