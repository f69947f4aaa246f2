// The tray icon's menu choices while modal dialogs come and go: the window's
// actions are recorded, the event loop's later work runs when the test says
// (and inside every dialog a carried choice opens, as a modal loop does).
#include "window/TrayChoices.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

enum { kOpen = 1, kSettings = 2, kAbout = 3, kExit = 4 };

class RecordingWindow : public CTrayActions {
public:
    RecordingWindow() : choices(*this, kOpen, kExit) {}

    void OpenWindow() override { record.push_back("open"); }
    void Carry(int command) override
    {
        record.push_back("carry " + std::to_string(command));
        if (!opensDialog.count(command))
            return;
        // The command's dialog runs a loop of its own until the operator closes it.
        choices.OnDialogOpened();
        RunLoop();
        if (whileOpen.count(command))
            whileOpen[command]();
        RunLoop();
        choices.OnDialogClosed();
    }
    void Later(std::function<void()> work) override { later.push_back(std::move(work)); }

    void RunLoop()
    {
        while (!later.empty()) {
            auto work = std::move(later.front());
            later.pop_front();
            work();
        }
    }

    CTrayChoices choices;
    std::set<int> opensDialog = {kSettings, kAbout};
    std::map<int, std::function<void()>> whileOpen;  // the operator's doing inside a dialog
    std::deque<std::function<void()>> later;
    std::vector<std::string> record;
};

using Record = std::vector<std::string>;

TEST(TrayChoicesTest, WithoutADialogEveryChoiceIsCarriedOutFromTheLoop)
{
    RecordingWindow window;
    window.choices.Choose(kSettings);
    EXPECT_TRUE(window.record.empty());  // not from inside the menu
    window.RunLoop();
    window.choices.Choose(kOpen);
    window.choices.Choose(kExit);
    window.RunLoop();
    EXPECT_EQ(window.record, (Record{"carry 2", "open", "carry 4"}));
    EXPECT_TRUE(window.choices.Held().empty());
}

TEST(TrayChoicesTest, ChoicesMadeWhileADialogIsOpenAreCarriedOutInTurnWhenItCloses)
{
    RecordingWindow window;
    window.choices.OnDialogOpened();
    window.choices.Choose(kSettings);
    window.choices.Choose(kAbout);
    window.choices.Choose(kSettings);  // held once
    window.choices.Choose(kOpen);      // at once: it is what brings the dialog back
    window.RunLoop();
    // Each held choice brings the window and its dialog to the front instead.
    EXPECT_EQ(window.record, (Record{"open", "open", "open", "open"}));
    EXPECT_EQ(window.choices.Held(), (std::vector<int>{kSettings, kAbout}));

    // Settings opens its sheet, and About waits for the sheet too; a choice
    // made meanwhile waits behind it.
    window.record.clear();
    window.whileOpen[kSettings] = [&] { window.choices.Choose(kExit); };
    window.choices.OnDialogClosed();
    window.RunLoop();
    EXPECT_EQ(window.record, (Record{"carry 2", "open", "carry 3", "carry 4"}));
    EXPECT_TRUE(window.choices.Held().empty());
}

TEST(TrayChoicesTest, ExitEndsTheTurnOfHeldChoices)
{
    RecordingWindow window;
    window.choices.OnDialogOpened();
    window.choices.Choose(kExit);
    window.choices.Choose(kSettings);
    window.RunLoop();
    window.record.clear();
    window.choices.OnDialogClosed();
    window.RunLoop();
    EXPECT_EQ(window.record, Record{"carry 4"});
    EXPECT_TRUE(window.choices.Held().empty());
}

TEST(TrayChoicesTest, NothingIsCarriedOutWhileNestedDialogsAreStillOpen)
{
    RecordingWindow window;
    window.choices.OnDialogOpened();
    window.choices.OnDialogOpened();  // a message box over the dialog
    window.choices.Choose(kAbout);
    window.RunLoop();
    window.choices.OnDialogClosed();
    window.RunLoop();
    EXPECT_EQ(window.record, Record{"open"});
    window.choices.OnDialogClosed();
    window.RunLoop();
    EXPECT_EQ(window.record, (Record{"open", "carry 3"}));
}

TEST(TrayChoicesTest, TheStopDropsTheHeldChoicesAndIgnoresLaterOnes)
{
    RecordingWindow window;
    window.choices.OnDialogOpened();
    window.choices.Choose(kSettings);
    window.choices.Choose(kExit);
    window.RunLoop();
    window.record.clear();
    window.choices.Stop();
    EXPECT_TRUE(window.choices.Held().empty());
    window.choices.Choose(kAbout);
    window.choices.Choose(kOpen);
    window.choices.OnDialogClosed();
    window.RunLoop();
    window.choices.Choose(kSettings);
    window.RunLoop();
    EXPECT_TRUE(window.record.empty());
    EXPECT_TRUE(window.choices.Held().empty());
}

}  // namespace
