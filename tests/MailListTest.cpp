// The mail list: the mail check, taking mail out, and the mail file.
#include "world/MailList.h"

#include "platform/Clock.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Recipients match in any case but only in full, so "Bo" finds nothing; TakeMail gives a name's
// mails oldest first, each stamped with the clock at AddMail, and removes it.
TEST(MailListTest, RecipientsAreMatchedWithoutRegardToCase)
{
    ClockFreeze(1000);
    CMailList list;
    EXPECT_FALSE(list.HasMail("Bob"));
    list.AddMail("a", "bob", "first");
    // The step tells the mails apart by time: "first" keeps 1000, while "second" and "third" get
    // 1005.
    ClockAdvance(5);
    list.AddMail("b", "Ann", "second");
    list.AddMail("c", "BOB", "third");
    EXPECT_TRUE(list.HasMail("Bob"));
    EXPECT_TRUE(list.HasMail("ann"));
    EXPECT_FALSE(list.HasMail("Bo"));

    auto mail = list.TakeMail("Bob");
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->strText2, "first");
    EXPECT_EQ(mail->dwTime, 1000u);
    mail = list.TakeMail("bOb");
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->strText2, "third");
    EXPECT_EQ(mail->dwTime, 1005u);
    EXPECT_EQ(list.TakeMail("Bob"), nullptr);
    EXPECT_FALSE(list.HasMail("Bob"));
    // Both of Bob's mails are gone, so only Ann's is left.
    EXPECT_EQ(list.GetCount(), 1u);
    ClockReset();
}

TEST(MailListTest, SaveWritesEveryMailOrLogsTheFailure)
{
    const std::string dir = FreshTestDir();
    LogCapture log;
    log.Start();
    // The time's bytes appear in the file as 4, 3, 2, 1, so it is stored little-endian.
    ClockFreeze(0x01020304);
    CMailList list;
    list.AddMail("from", "Bob", "hi");
    list.Save(dir);
    std::ifstream in(dir + "/velkml.dat", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file holds a four-byte 1 for the one mail, then sender and recipient, each after a
    // one-byte length, the time, and the text.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 0, 0, 0, 4, 'f', 'r', 'o', 'm', 3, 'B', 'o', 'b', 4, 3, 2, 1, 2, 'h', 'i'}));

    // A folder that doesn't exist makes the save fail, and the failure is logged once with the
    // full file path.
    list.Save(dir + "/missing");
    EXPECT_EQ(log.Count("Couldn't save mails to " + dir + "/missing/velkml.dat"), 1);
    log.Stop();
    ClockReset();
    std::filesystem::remove_all(dir);
}

}  // namespace
