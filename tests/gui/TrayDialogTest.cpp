// A modal dialog is open when the window goes to the tray: the desktop
// minimises the dialog along with the window. Brought back through the tray
// icon, by its menu's "Open Velk" or by a double click, the window comes back
// with the dialog restored and in front, and the dialog's own button closes
// it. A choice from the icon's menu made while a dialog is open is carried out
// once the dialog has closed, one made without a dialog at once. Escape
// cancels the shutdown dialog, its countdown running or not. The operator's
// part is played with the mouse and the keyboard on the test's display; the
// steps run from a timer, since a dialog and a menu each run a loop of their
// own.
#include "tests/gui/GuiScript.h"
#include "tests/gui/ServerWindowFixture.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kWindowTitle = "Velk Game Server";
constexpr int kMenuOpenVelk = 0;
constexpr int kMenuSettings = 1;
constexpr int kMenuAbout = 2;

class TrayDialogTest : public TrayWindowTest {
protected:
    // The open modal dialog of that title; NULL when there is none.
    static wxDialog* ModalDialog(const wxString& title)
    {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog && dialog->IsModal() && dialog->GetTitle() == title)
                return dialog;
        }
        return nullptr;
    }

    // The dialog is on the screen; its place is remembered.
    bool IsDialogOnScreen(const char* title)
    {
        m_dialogPlace = m_desktop.Where(m_desktop.FindWindow(title));
        return ModalDialog(title) && !m_dialogPlace.IsEmpty();
    }

    // The dialog can be used: shown, not minimised, in front of the window and
    // back at its place (the desktop may take a moment to move it there from
    // the taskbar).
    bool IsDialogUsable(const char* title) const
    {
        wxDialog* dialog = ModalDialog(title);
        unsigned long window = m_desktop.FindWindow(title);
        return dialog && dialog->IsShown() && !dialog->IsIconized() && window && !m_desktop.IsMinimised(window) &&
               m_desktop.Where(window) == m_dialogPlace &&
               m_desktop.IsAbove(window, m_desktop.FindWindow(kWindowTitle));
    }

    bool IsDialogMinimised(const char* title) const
    {
        unsigned long window = m_desktop.FindWindow(title);
        return window && m_desktop.IsMinimised(window);
    }

    // A click with the mouse in the middle of the dialog's button.
    void ClickButton(const char* title, int id)
    {
        wxDialog* dialog = ModalDialog(title);
        wxWindow* button = dialog ? dialog->FindWindow(id) : nullptr;
        if (!button)
            return;  // the wait that follows fails and says so
        m_input.MouseMove(button->GetScreenRect().GetPosition() + button->GetScreenRect().GetSize() / 2);
        m_input.MouseClick();
    }

    // Waits for the icon, then clicks it with the mouse button.
    void AddClickOnTheIcon(GuiScript& script, bool doubleClickLeft)
    {
        script.Wait("the tray icon in the notification area", [this] { return !m_desktop.FindTrayIcon().IsEmpty(); })
            .Do(doubleClickLeft ? "double click on the tray icon" : "right click on the tray icon", [this, doubleClickLeft] {
                ScreenRect icon = m_desktop.FindTrayIcon();
                m_input.MouseMove(icon.CentreX(), icon.CentreY());
                if (doubleClickLeft)
                    m_input.MouseDblClick();
                else
                    m_input.MouseClick(wxMOUSE_BTN_RIGHT);
            });
    }

    // The icon's menu opened, and the entry at that place chosen with the keyboard.
    void AddMenuChoice(GuiScript& script, int position)
    {
        AddClickOnTheIcon(script, false);
        script.Wait("the tray icon's menu", [this] { return !m_desktop.FindMenu().IsEmpty(); })
            .Do("choose from the menu", [this, position] {
                for (int down = 0; down <= position; ++down)
                    m_input.Char(WXK_DOWN);
                m_input.Char(WXK_RETURN);
            });
    }

    // The dialog opened as its menu command does; it runs until it is closed.
    void AddOpenDialog(GuiScript& script, int command, const char* title)
    {
        script.Wait("the window open", [this] { return IsOpen(); })
            .Do(std::string("open ") + title, [this, command] {
                wxCommandEvent open(wxEVT_MENU, command);
                m_frame->GetEventHandler()->ProcessEvent(open);
            })
            .Wait(std::string(title) + " on the screen", [this, title] { return IsDialogOnScreen(title); });
    }

    // Runs the script; FALSE when a step waited in vain. Whatever is still
    // open then (a menu, dialogs) is ended, so the test goes on.
    bool RunScript(GuiScript& script)
    {
        script.Run();
        bool ended = Spin([&] { return script.IsFinished() && !m_frame->GetMenuOwner(); }, 120000);
        return ended && script.Succeeded();
    }

    GuiScript NewScript()
    {
        return GuiScript([this] {
            if (!m_desktop.FindMenu().IsEmpty())
                m_input.Char(WXK_ESCAPE);
            for (wxWindow* window : wxTopLevelWindows)
                if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal())
                    dialog->EndModal(wxID_CANCEL);
        });
    }

    wxUIActionSimulator m_input;
    ScreenRect m_dialogPlace;
};

TEST_F(TrayDialogTest, TheTrayBringsTheWindowBackWithItsDialogUsable)
{
    ASSERT_NE(m_frame->GetTrayIcon(), nullptr);
    m_frame->ChooseFromTray(ID_OPEN_VELK);
    struct Case {
        const char* what;
        int command;
        const char* title;
        bool startCountdown;
        bool byDoubleClick;
        int closeButton;
    };
    const Case cases[] = {
        {"About, back by Open Velk", ID_APP_ABOUT, "About BNet", false, false, wxID_OK},
        {"About, back by a double click", ID_APP_ABOUT, "About BNet", false, true, wxID_OK},
        {"the running shutdown countdown, back by Open Velk", ID_SHUTDOWN, "Servershutdown", true, false, wxID_CANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuiScript script = NewScript();
        AddOpenDialog(script, c.command, c.title);
        if (c.startCountdown) {
            script.Do("start the countdown", [&] { ClickButton(c.title, wxID_OK); })
                .Wait("the countdown running", [&] {
                    wxDialog* dialog = ModalDialog(c.title);
                    return dialog && !dialog->FindWindow(wxID_OK)->IsEnabled();
                });
        }
        script.Do("minimise the window as its minimise button does",
                  [this] { m_desktop.Minimise(m_desktop.FindWindow(kWindowTitle)); })
            .Wait("the window hidden and the dialog minimised with it",
                  [&] { return IsHidden() && IsDialogMinimised(c.title); });
        if (c.byDoubleClick)
            AddClickOnTheIcon(script, true);
        else
            AddMenuChoice(script, kMenuOpenVelk);
        script.Wait("the window open, with the dialog restored and in front",
                    [&] { return IsOpen() && IsDialogUsable(c.title); })
            .Do("close the dialog with its button", [&] { ClickButton(c.title, c.closeButton); })
            .Wait("the dialog closed", [&] { return !ModalDialog(c.title); });
        ASSERT_TRUE(RunScript(script)) << script.Failure();
        EXPECT_TRUE(IsOpen());
    }
}

TEST_F(TrayDialogTest, AChoiceFromTheTrayWithoutADialogIsCarriedOutAtOnce)
{
    GuiScript script = NewScript();
    AddMenuChoice(script, kMenuAbout);
    script.Wait("About on the screen", [this] { return IsDialogOnScreen("About BNet"); })
        .Do("close About with its button", [this] { ClickButton("About BNet", wxID_OK); })
        .Wait("About closed", [] { return !ModalDialog("About BNet"); });
    ASSERT_TRUE(RunScript(script)) << script.Failure();
}

TEST_F(TrayDialogTest, AChoiceFromTheTrayWhileADialogIsOpenIsCarriedOutWhenItCloses)
{
    m_frame->ChooseFromTray(ID_OPEN_VELK);
    GuiScript script = NewScript();
    AddOpenDialog(script, ID_APP_ABOUT, "About BNet");
    AddMenuChoice(script, kMenuSettings);
    // Held, with the dialog that holds it brought to the front.
    script
        .Wait("Settings held, About in front",
              [this] {
                  return m_frame->HeldTrayChoices() == std::vector<int>{ID_OPTIONS} && IsDialogUsable("About BNet") &&
                         !ModalDialog(kWindowTitle);
              })
        .Do("close About with its button", [this] { ClickButton("About BNet", wxID_OK); })
        .Wait("the configuration sheet open", [] { return !ModalDialog("About BNet") && ModalDialog(kWindowTitle); })
        .Do("cancel the sheet", [] {
            wxWindow* cancel = ModalDialog(kWindowTitle)->FindWindow(wxID_CANCEL);
            wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
            click.SetEventObject(cancel);
            cancel->GetEventHandler()->ProcessEvent(click);
        })
        .Wait("the sheet closed", [] { return !ModalDialog(kWindowTitle); });
    ASSERT_TRUE(RunScript(script)) << script.Failure();
    EXPECT_TRUE(m_frame->HeldTrayChoices().empty());
}

TEST_F(TrayDialogTest, EscapeCancelsTheShutdownDialogWithTheCountdownRunningOrNot)
{
    m_frame->ChooseFromTray(ID_OPEN_VELK);
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "the countdown running" : "before the countdown");
        GuiScript script = NewScript();
        AddOpenDialog(script, ID_SHUTDOWN, "Servershutdown");
        if (running) {
            script.Do("start the countdown", [this] { ClickButton("Servershutdown", wxID_OK); })
                .Wait("the countdown running", [] {
                    wxDialog* dialog = ModalDialog("Servershutdown");
                    return dialog && !dialog->FindWindow(wxID_OK)->IsEnabled();
                });
        }
        script.Do("press Escape", [this] { m_input.Char(WXK_ESCAPE); })
            .Wait("the dialog closed", [] { return !ModalDialog("Servershutdown"); });
        ASSERT_TRUE(RunScript(script)) << script.Failure();
        EXPECT_TRUE(IsOpen());
        EXPECT_FALSE(m_frame->IsBeingDeleted());
    }
}

}  // namespace
