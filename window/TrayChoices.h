// When the tray icon's menu choices are carried out. While a modal dialog is
// open it holds the window, and a choice cannot be carried out beside it:
// "Open Velk" brings the window and the dialog to the front at once; any other
// choice ("Settings", "About Velk", "Exit") is held, each once and in the
// order chosen, and the window with its dialog comes to the front so the
// operator sees what holds the choice. Once the last dialog has closed, the
// held choices are carried out in turn, each after the dialog of the one
// before has closed; "Exit" ends the turn. No choice is dropped until the
// program stops: then the held choices are dropped and later ones ignored.
#pragma once
#include <functional>
#include <vector>

// What the choices need of the window.
class CTrayActions {
public:
    virtual ~CTrayActions() = default;
    // The window, and an open dialog over it, shown and in front.
    virtual void OpenWindow() = 0;
    // Carries the menu command out; returns when a dialog it opened has closed.
    virtual void Carry(int command) = 0;
    // Runs work from the event loop once the current event is done.
    virtual void Later(std::function<void()> work) = 0;
};

class CTrayChoices {
public:
    CTrayChoices(CTrayActions& actions, int openCommand, int exitCommand)
        : m_actions(actions), m_openCommand(openCommand), m_exitCommand(exitCommand)
    {
    }

    // A choice from the icon's menu, or the icon's double click (open).
    void Choose(int command);
    // A modal dialog opened or closed.
    void OnDialogOpened();
    void OnDialogClosed();
    // The program stops (Exit, the shutdown countdown's end, a stop signal).
    void Stop();

    // The choices waiting for the dialogs to close, in order.
    const std::vector<int>& Held() const { return m_held; }

private:
    void CarryHeld();

    CTrayActions& m_actions;
    int m_openCommand;
    int m_exitCommand;
    int m_dialogs = 0;
    bool m_stopped = false;
    std::vector<int> m_held;
};
