// The operator's dialogs as they are drawn: the shutdown dialog refuses a
// grace period outside its range and has room for its status text, "Log User"
// sits in the profile's "Flags" box, and the message field has the keyboard
// focus when its dialog opens.
#include "window/gui/ServerDialogs.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// The shutdown dialog with its refusals recorded instead of shown.
class TestShutdownDlg : public CShutdownDlg {
public:
    using CShutdownDlg::CShutdownDlg;
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

void PressOk(wxDialog& dialog)
{
    wxWindow* button = dialog.FindWindow(wxID_OK);
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// Runs the toolkit's loop for a moment, so that windows are drawn and focused.
void Settle(int milliseconds = 300)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(ServerDialogsTest, ShutdownRefusesAGracePeriodOutsideOneToTen)
{
    TestShutdownDlg dialog(nullptr, [] {});
    auto* minutes = wxDynamicCast(dialog.FindWindow(1036), wxTextCtrl);
    auto* status = wxDynamicCast(dialog.FindWindow(1037), wxStaticText);
    ASSERT_NE(minutes, nullptr);
    ASSERT_NE(status, nullptr);
    const std::string range = "Please enter an integer between 1 and 10.";
    const std::pair<const char*, std::string> refused[] = {
        {"0", range}, {"11", range}, {"-1", range}, {"", "Please enter an integer."}, {"2x", "Please enter an integer."}};
    for (const auto& [text, message] : refused) {
        dialog.messages.clear();
        minutes->SetValue(text);
        PressOk(dialog);
        EXPECT_EQ(dialog.messages, std::vector<std::string>{message}) << text;
        // Nothing started: the field and OK can still be used.
        EXPECT_TRUE(minutes->IsEnabled()) << text;
        EXPECT_TRUE(dialog.FindWindow(wxID_OK)->IsEnabled()) << text;
        EXPECT_EQ(status->GetLabel(), "") << text;
    }

    dialog.Show();
    minutes->SetValue("10");
    PressOk(dialog);
    EXPECT_TRUE(dialog.messages.empty() || dialog.messages.back() != range);
    EXPECT_EQ(status->GetLabel(), "Shutdown in progress. 10 Minutes remaining.");
    EXPECT_FALSE(minutes->IsEnabled());
    Settle();
    // The whole text fits, inside the dialog.
    EXPECT_GE(status->GetSize().x, status->GetTextExtent(status->GetLabel()).x);
    EXPECT_LE(status->GetRect().GetRight(), dialog.GetClientSize().x);
    dialog.Hide();
}

TEST(ServerDialogsTest, LogUserIsDrawnInsideTheFlagsBox)
{
    UserProfile profile;
    profile.name = "Alice";
    profile.logged = true;
    CUserProfileDlg dialog(nullptr, profile);
    dialog.Show();
    Settle();
    wxWindow* log = dialog.FindWindow(1027);
    wxWindow* admin = dialog.FindWindow(1024);
    ASSERT_NE(log, nullptr);
    ASSERT_NE(admin, nullptr);
    auto* box = wxDynamicCast(admin->GetParent(), wxStaticBox);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetLabel(), "Flags");
    EXPECT_TRUE(box->GetScreenRect().Contains(log->GetScreenRect()))
        << "box " << box->GetScreenRect().x << "," << box->GetScreenRect().y << " " << box->GetScreenRect().width
        << "x" << box->GetScreenRect().height << ", Log User " << log->GetScreenRect().x << ","
        << log->GetScreenRect().y;
    EXPECT_TRUE(wxDynamicCast(log, wxCheckBox)->GetValue());
    dialog.Hide();
}

TEST(ServerDialogsTest, TheMessageFieldHasTheFocusWhenTheDialogOpens)
{
    CServerMessageDlg dialog(nullptr, "Alice");
    wxWindow* focused = nullptr;
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { dialog.EndModal(wxID_CANCEL); });
    guard.StartOnce(10000);
    dialog.CallAfter([&] {
        Settle();
        focused = wxWindow::FindFocus();
        dialog.EndModal(wxID_CANCEL);
    });
    dialog.ShowModal();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->GetId(), 1010);
}

}  // namespace
