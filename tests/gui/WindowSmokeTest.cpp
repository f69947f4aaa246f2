// Smoke tests of the real windows: the configuration sheet and the sortable
// list. They need a display (run under xvfb-run) and skip without one.
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "tests/support/TestDir.h"
#include "window/gui/MyPropertySheet.h"
#include "window/gui/SortListCtrl.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The sheet with its message boxes recorded instead of shown.
class TestSheet : public CMyPropertySheet {
public:
    using CMyPropertySheet::CMyPropertySheet;
    // Recording the text, rather than showing a box, lets tests count and read the messages, and
    // no modal box can block the run.
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

// Each test gets a fresh directory, a registry file inside it named through VELK_REGISTRY, and a
// reset configuration. TearDown undoes all of this, so no test sees another's settings.
class WindowSmokeTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = FreshTestDir();
        // The overwrite flag 1 replaces any value inherited from the environment.
        setenv("VELK_REGISTRY", (m_dir + "/velk.reg").c_str(), 1);
        setenv("VELK_MAIN_SERVER", "Main.Example.Net", 1);
        // The reset runs after the variables are set, so nothing loaded by an earlier test
        // survives into this one.
        theConfig.ResetForTest();
        fs::create_directories(m_dir + "/data");
        // These three one-byte files let the data directory pass the sheet's check. The first test
        // shows that a directory without them is refused with a message naming IX86ver1.mpq.
        for (const char* file : {"IX86ver1.mpq", "tos.txt", "icons.bni"})
            std::ofstream(m_dir + "/data/" + file) << "x";
    }

    void TearDown() override
    {
        theConfig.ResetForTest();
        unsetenv("VELK_REGISTRY");
        unsetenv("VELK_MAIN_SERVER");
        fs::remove_all(m_dir);
    }

    static void SetText(wxWindow* sheet, int id, const std::string& text)
    {
        // The ASSERT inside a void helper returns only from the helper, so the test goes on after
        // a missing field. The id streamed into the failure names the field that was not found.
        auto* field = wxDynamicCast(sheet->FindWindow(id), wxTextCtrl);
        ASSERT_NE(field, nullptr) << id;
        field->SetValue(text);
    }

    // Changes the page as a click on its tab does, and lets the sheet settle.
    static void SelectPage(wxBookCtrlBase* book, int page)
    {
        book->SetSelection(page);
        // Pending events are run here so that any veto or message the page change causes has
        // happened before the test checks the selection.
        wxTheApp->ProcessPendingEvents();
    }

    std::string m_dir;
};

// The test has three steps. A data directory without the files keeps page 0 and gives one message.
// Valid directories let the sheet move to page 1. Then 49 in field 1061, one below the range 50 to
// 999999999, keeps the sheet on page 1.
TEST_F(WindowSmokeTest, SheetVetoesLeavingAnInvalidPage)
{
    CConfigSheetModel model;
    TestSheet sheet(nullptr, model);
    EXPECT_EQ(sheet.GetTitle(), "Velk Game Server");
    wxBookCtrlBase* book = sheet.GetBookCtrl();
    ASSERT_EQ(book->GetPageCount(), 5u);
    EXPECT_EQ(book->GetPageText(4), "Banned IP's");

    SetText(&sheet, 1033, m_dir + "/nodata");
    SelectPage(book, 1);
    // The selection is still 0, so the sheet refused to leave the first page.
    EXPECT_EQ(book->GetSelection(), 0);
    ASSERT_EQ(sheet.messages.size(), 1u);
    EXPECT_NE(sheet.messages[0].find("IX86ver1.mpq"), std::string::npos);

    SetText(&sheet, 1033, m_dir + "/data");
    for (int id : {1032, 1034, 1035, 1036})
        SetText(&sheet, id, m_dir + "/dirs/" + std::to_string(id));
    SelectPage(book, 1);
    EXPECT_EQ(book->GetSelection(), 1);
    // Leaving page 0 created the directory 1035, which did not exist beforehand.
    EXPECT_TRUE(fs::is_directory(m_dir + "/dirs/1035"));

    SetText(&sheet, 1061, "49");
    SelectPage(book, 2);
    EXPECT_EQ(book->GetSelection(), 1);
    EXPECT_EQ(sheet.messages.back(), "Please enter an integer between 50 and 999999999.");
}

TEST_F(WindowSmokeTest, SettingsSwitchesEnableTheirFields)
{
    // This is set before the model is built, so the sheet opens with switch 1030 on and 1058
    // enabled.
    theConfig.m_bPublishServer = 1;
    CConfigSheetModel model;
    TestSheet sheet(nullptr, model);
    auto check = [&](int id) { return wxDynamicCast(sheet.FindWindow(id), wxCheckBox); };
    // SetValue on a wxCheckBox sends no wxEVT_CHECKBOX event, so the lambda sends one through the
    // box's own handler, as a user click would.
    auto click = [&](int id, bool on) {
        check(id)->SetValue(on);
        wxCommandEvent event(wxEVT_CHECKBOX, id);
        event.SetEventObject(check(id));
        event.SetInt(on);
        check(id)->GetEventHandler()->ProcessEvent(event);
    };
    ASSERT_NE(check(1030), nullptr);
    EXPECT_TRUE(check(1058)->IsEnabled());
    EXPECT_FALSE(sheet.FindWindow(1067)->IsEnabled());

    // Turning 1030 off disables 1058 and 1060, and leaves 1078 checked but disabled.
    click(1030, false);
    EXPECT_TRUE(check(1078)->GetValue());
    EXPECT_FALSE(check(1078)->IsEnabled());
    EXPECT_FALSE(check(1058)->IsEnabled());
    EXPECT_FALSE(check(1060)->IsEnabled());
    click(1065, true);
    EXPECT_TRUE(sheet.FindWindow(1067)->IsEnabled());

    // Turning on 1059 shows kRestrictWarning exactly once, and the box stays checked, so the
    // warning does not undo the choice.
    click(1059, true);
    ASSERT_EQ(sheet.messages.size(), 1u);
    EXPECT_EQ(sheet.messages[0], CCfgSettings::kRestrictWarning);
    EXPECT_TRUE(check(1059)->GetValue());
}

TEST_F(WindowSmokeTest, OkInTheModalSheetSavesTheEdits)
{
    bool ok = ConfigureFirstRun([&](CConfigSheetModel& model) {
        TestSheet sheet(nullptr, model);
        // If the sheet never closes, the guard timer ends the modal loop with Cancel after 10 s.
        // ok is then false and the ASSERT below fails instead of the run hanging.
        wxTimer guard;
        guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { sheet.EndModal(wxID_CANCEL); });
        guard.StartOnce(10000);
        // ShowModal blocks until the sheet closes, so the edits are queued with CallAfter. They
        // then run inside the modal loop, where the OK click can end it.
        sheet.CallAfter([&] {
            SetText(&sheet, 1033, m_dir + "/data");
            for (int id : {1032, 1034, 1035, 1036})
                SetText(&sheet, id, m_dir + "/data");
            // The directories are filled in first, so leaving page 0 for page 2 is not vetoed.
            sheet.GetBookCtrl()->SetSelection(2);
            SetText(&sheet, 1040, "The Keeper");
            wxWindow* button = sheet.FindWindow(wxID_OK);
            wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
            click.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(click);
        });
        return sheet.ShowModal() == wxID_OK;
    });
    ASSERT_TRUE(ok);
    std::string text;
    // After OK, the edits are found in the registry under SOFTWARE\Velk.
    CRegistry reg(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.GetString("SOFTWARE\\Velk", "Keeper", text));
    EXPECT_EQ(text, "The Keeper");
    EXPECT_TRUE(reg.GetString("SOFTWARE\\Velk", "Data Directory", text));
    EXPECT_EQ(text, m_dir + "/data");
}

// OK in the sheet of a networked server, in a build without a main server of
// its own, leaves the operator's main server in place.
TEST_F(WindowSmokeTest, OkInTheSheetKeepsTheMainServerIp)
{
    // Without VELK_MAIN_SERVER the build has no main server of its own, as the test's comment
    // describes.
    unsetenv("VELK_MAIN_SERVER");
    CRegistry reg(HKEY_LOCAL_MACHINE);
    reg.SetDWord("SOFTWARE\\Velk", "Publish Server", 1);
    reg.SetString("SOFTWARE\\Velk", "Main Server IP", "10.0.0.7");
    for (const char* name : {"Data Directory", "Player Directory", "Log Directory", "Report Directory",
                             "Banner Directory"})
        reg.SetString("SOFTWARE\\Velk", name, m_dir + "/data");
    // Load reads the values seeded above into theConfig before EditConfiguration builds the sheet
    // model from it.
    theConfig.Load();
    bool ok = EditConfiguration([&](CConfigSheetModel& model) {
        TestSheet sheet(nullptr, model);
        wxTimer guard;
        guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { sheet.EndModal(wxID_CANCEL); });
        guard.StartOnce(10000);
        sheet.CallAfter([&] {
            sheet.GetBookCtrl()->SetSelection(1);
            EXPECT_TRUE(wxDynamicCast(sheet.FindWindow(1030), wxCheckBox)->GetValue());  // networked
            wxWindow* button = sheet.FindWindow(wxID_OK);
            wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
            click.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(click);
        });
        return sheet.ShowModal() == wxID_OK;
    });
    ASSERT_TRUE(ok);
    // The operator's address survives OK both in theConfig and in the registry.
    EXPECT_EQ(theConfig.m_strMainServerIP, "10.0.0.7");
    std::string text;
    EXPECT_TRUE(reg.GetString("SOFTWARE\\Velk", "Main Server IP", text));
    EXPECT_EQ(text, "10.0.0.7");
}

TEST_F(WindowSmokeTest, ListSortsByHeadingClicks)
{
    // The list is a child of the frame, so the frame->Destroy() at the end removes both.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "list");
    auto* list = new SortListCtrl(frame, 1002);
    list->InsertColumn(0, "Username");
    list->InsertColumn(1, "Remote");
    const char* names[] = {"bob", "Alice", "carl"};
    for (long i = 0; i < 3; ++i) {
        list->InsertItem(i, names[i]);
        list->SetItem(i, 1, "N");
        // The item data 100 + i tags each row, so the check can see that whole rows move rather
        // than just their text.
        list->SetItemData(i, 100 + i);
    }
    // Only column 0 is given a kind, and the count passed is 1.
    const uint8_t kinds[] = {kSortTextNoCase};
    ASSERT_TRUE(list->SetColumnKinds(kinds, 1));
    auto rows = [&] {
        std::string text;
        for (int i = 0; i < list->GetItemCount(); ++i)
            text += list->GetItemText(i).ToStdString() + "=" + std::to_string(list->GetItemData(i)) + " ";
        return text;
    };
    // This click happens before EnableSort, so the order stays as inserted.
    list->HeaderClick(0);
    EXPECT_EQ(rows(), "bob=100 Alice=101 carl=102 ");  // sorting is off
    list->EnableSort(1);
    // The first click sorts column 0 ascending without regard to case, giving Alice, bob, carl.
    list->HeaderClick(0);
    EXPECT_EQ(rows(), "Alice=101 bob=100 carl=102 ");
    // A second click on the same column reverses the order.
    list->HeaderClick(0);
    EXPECT_EQ(rows(), "carl=102 bob=100 Alice=101 ");
    // Every cell of column 1 holds "N", and the click leaves the order as it was.
    list->HeaderClick(1);
    EXPECT_EQ(rows(), "carl=102 bob=100 Alice=101 ");
    // The return value is the previous mode: 0 on the first call, then 2 from the call before.
    EXPECT_EQ(list->SetHighlightMode(2), 0);
    EXPECT_EQ(list->SetHighlightMode(3), 2);
    frame->Destroy();
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed its own flags from argv before argv is passed to
    // wxWidgets.
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) {
        printf("No display: the window smoke tests are skipped.\n");
        return 77;
    }
    // The wxApp instance is set by hand and started with wxEntryStart, which runs no main loop.
    // The tests then run between CallOnInit and OnExit/wxEntryCleanup, and each modal sheet runs
    // its own event loop.
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
        printf("The display cannot be opened: the window smoke tests are skipped.\n");
        return 77;
    }
    int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
