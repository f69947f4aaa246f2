#include "window/TrayChoices.h"

#include <algorithm>

void CTrayChoices::Choose(int command)
{
    if (m_stopped)
        return;
    // From the loop, not from inside the menu that was chosen from.
    if (command == m_openCommand) {
        m_actions.Later([this] { m_actions.OpenWindow(); });
        return;
    }
    if (std::find(m_held.begin(), m_held.end(), command) == m_held.end())
        m_held.push_back(command);
    if (m_dialogs > 0)
        m_actions.Later([this] { m_actions.OpenWindow(); });
    else
        m_actions.Later([this] { CarryHeld(); });
}

void CTrayChoices::OnDialogOpened()
{
    ++m_dialogs;
}

void CTrayChoices::OnDialogClosed()
{
    if (m_dialogs > 0)
        --m_dialogs;
    if (m_dialogs == 0 && !m_held.empty())
        m_actions.Later([this] { CarryHeld(); });
}

void CTrayChoices::Stop()
{
    m_stopped = true;
    m_held.clear();
}

void CTrayChoices::CarryHeld()
{
    // A choice that opens a dialog returns only when it closed; one chosen
    // meanwhile is held behind the rest.
    while (m_dialogs == 0 && !m_held.empty()) {
        int command = m_held.front();
        m_held.erase(m_held.begin());
        if (command == m_exitCommand)
            m_held.clear();  // the program ends
        m_actions.Carry(command);
    }
}
