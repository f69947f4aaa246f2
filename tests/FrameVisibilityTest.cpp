// Minimising the main window and bringing it back, against a frame that acts
// as the desktop does: a frame shown while it is still minimised comes up
// minimised, and the desktop reports that only later; the dialogs open over
// the frame are minimised with it.
#include "window/FrameVisibility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class DesktopFrame : public CFrameControl {
public:
    bool IsFrameShown() const override { return shown; }
    bool IsFrameMinimised() const override { return minimised; }
    void ShowFrame(bool show) override
    {
        calls += show ? "show " : "hide ";
        if (show && !shown && minimised)
            reportPending = true;
        shown = show;
    }
    void RestoreFrame() override
    {
        calls += "restore ";
        minimised = false;
    }
    void RaiseFrame() override { calls += "raise "; }
    int OpenDialogCount() const override { return static_cast<int>(dialogsMinimised.size()); }
    void RestoreDialog(int index) override
    {
        calls += "dialog" + std::to_string(index) + " ";
        dialogsMinimised[index] = false;
    }

    // The desktop's minimise button: the dialogs go with the frame.
    void MinimiseButton(CFrameVisibility& visibility)
    {
        minimised = true;
        dialogsMinimised.assign(dialogsMinimised.size(), true);
        visibility.OnMinimised(true);
    }
    // The desktop's late report about a frame that came up minimised: it
    // stands whatever was asked of the frame meanwhile.
    void DeliverReports(CFrameVisibility& visibility)
    {
        if (!reportPending)
            return;
        reportPending = false;
        minimised = true;
        visibility.OnMinimised(true);
    }

    bool shown = true;
    bool minimised = false;
    bool reportPending = false;
    std::vector<bool> dialogsMinimised;  // one per open dialog, first opened first
    std::string calls;
};

TEST(FrameVisibilityTest, WithTheTrayIconAMinimisedWindowIsHiddenAndComesBackEveryTime)
{
    DesktopFrame frame;
    CFrameVisibility visibility(frame, true);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        frame.calls.clear();
        frame.MinimiseButton(visibility);
        EXPECT_FALSE(frame.shown);
        // Hidden, it no longer counts as minimised, so the next show is a plain one.
        EXPECT_FALSE(frame.minimised);
        visibility.Open();
        frame.DeliverReports(visibility);
        EXPECT_TRUE(frame.shown);
        EXPECT_FALSE(frame.minimised);
        EXPECT_EQ(frame.calls, "hide restore show raise ");
    }
}

// A modal dialog holds the window: brought back without it, the window would
// be on the screen but deaf, with the dialog still minimised.
TEST(FrameVisibilityTest, OpenBringsTheOpenDialogsBackInFrontOfTheWindow)
{
    for (bool tray : {true, false}) {
        for (int dialogs : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "tray " << tray << ", dialogs " << dialogs);
            DesktopFrame frame;
            frame.dialogsMinimised.assign(dialogs, false);
            CFrameVisibility visibility(frame, tray);
            frame.MinimiseButton(visibility);
            frame.calls.clear();
            visibility.Open();
            frame.DeliverReports(visibility);
            EXPECT_TRUE(frame.shown);
            EXPECT_FALSE(frame.minimised);
            EXPECT_EQ(frame.dialogsMinimised, std::vector<bool>(dialogs, false));
            // After the frame is raised, and the last opened last, so it is in front.
            std::string expected = tray ? "show raise dialog0 " : "restore raise dialog0 ";
            if (dialogs == 2)
                expected += "dialog1 ";
            EXPECT_EQ(frame.calls, expected);
        }
    }
}

TEST(FrameVisibilityTest, OpenRestoresBeforeItShows)
{
    struct Case {
        bool tray;
        bool shown;
        bool minimised;
        const char* calls;
    };
    const Case cases[] = {
        {true, false, true, "restore show raise "},  // hidden while still minimised
        {true, false, false, "show raise "},
        {true, true, false, "raise "},
        {false, true, true, "restore raise "},  // minimised on the taskbar
        {false, true, false, "raise "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tray << c.shown << c.minimised);
        DesktopFrame frame;
        frame.shown = c.shown;
        frame.minimised = c.minimised;
        CFrameVisibility visibility(frame, c.tray);
        visibility.Open();
        frame.DeliverReports(visibility);
        EXPECT_EQ(frame.calls, c.calls);
        EXPECT_TRUE(frame.shown);
        EXPECT_FALSE(frame.minimised);
    }
}

TEST(FrameVisibilityTest, ReportsThatNeedNoActionChangeNothing)
{
    struct Case {
        bool tray;
        bool shown;
        bool minimised;
    };
    // Without the icon minimising is the desktop's; a restore report, or one
    // about a window already hidden, asks nothing.
    const Case cases[] = {{false, true, true}, {true, true, false}, {true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tray << c.shown << c.minimised);
        DesktopFrame frame;
        frame.shown = c.shown;
        CFrameVisibility visibility(frame, c.tray);
        visibility.OnMinimised(c.minimised);
        EXPECT_EQ(frame.calls, "");
        EXPECT_EQ(frame.shown, c.shown);
    }
}

}  // namespace
