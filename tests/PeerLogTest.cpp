#include "foundation/ClientWork.h"
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "platform/Clock.h"
#include "tests/support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class PeerLogTest : public FrozenClockLogTest {
protected:
    static void Junk(const std::string& address, const char* kind, int times)
    {
        for (int i = 0; i < times; ++i)
            thePeerLog.Write(address, kind, LOG_INFO, "Junk %d from %s", i, address.c_str());
    }

    size_t Count(const std::string& text) const { return static_cast<size_t>(m_log.CountContaining(text)); }
    size_t Written() const { return m_log.Lines().size(); }
    // The message of the nth line, without its time stamp.
    std::string Line(size_t n) const { return m_log.Lines().at(n).substr(18); }
};

TEST_F(PeerLogTest, AnAddressWritesTenLinesOfAKindAMinuteThenSaysHowManyWereHeldBack)
{
    Junk("10.0.0.1", "datagram", 25);
    ASSERT_EQ(Written(), 11u);
    EXPECT_EQ(Line(9), "Junk 9 from 10.0.0.1");
    EXPECT_EQ(Line(10), "Further datagram lines from 10.0.0.1 are suppressed for a minute");

    // Meanwhile another address, and another kind of the same address, still write.
    Junk("10.0.0.2", "datagram", 1);
    Junk("10.0.0.1", "first byte", 1);
    EXPECT_EQ(Count("Junk 0 from 10.0.0.2"), 1u);
    EXPECT_EQ(Written(), 13u);

    ClockAdvance(59);
    Junk("10.0.0.1", "datagram", 1);
    EXPECT_EQ(Written(), 13u);

    ClockAdvance(1);
    m_log.Clear();
    Junk("10.0.0.1", "datagram", 1);
    ASSERT_EQ(Written(), 2u);
    EXPECT_EQ(Line(0), "16 more datagram lines from 10.0.0.1 were suppressed");
    EXPECT_EQ(Line(1), "Junk 0 from 10.0.0.1");
}

TEST_F(PeerLogTest, AnAddressThatWentQuietHasItsHeldBackLinesCountedAMinuteLater)
{
    Junk("10.0.0.1", "password", 12);
    ClockAdvance(61);
    m_log.Clear();
    Junk("10.0.0.9", "password", 1);
    EXPECT_EQ(Count("2 more password lines from 10.0.0.1 were suppressed"), 1u);
    EXPECT_EQ(Count("Junk 0 from 10.0.0.9"), 1u);
}

TEST_F(PeerLogTest, ManyAddressesTogetherWriteAtMostThirtyLinesOfAKindAMinute)
{
    // Forged datagram sources: each address alone stays under its own limit.
    for (int i = 0; i < 1000; ++i)
        Junk("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "datagram", 2);
    EXPECT_EQ(Count("Junk "), CPeerLog::kKindLinesPerMinute);
    EXPECT_EQ(Count("Further datagram lines from all addresses are suppressed for a minute"), 1u);
    EXPECT_LE(Written(), CPeerLog::kKindLinesPerMinute + 2);

    Junk("10.2.0.1", "first byte", 1);
    EXPECT_EQ(Count("Junk 0 from 10.2.0.1"), 1u);

    ClockAdvance(60);
    m_log.Clear();
    Junk("10.3.0.1", "datagram", 1);
    EXPECT_EQ(Count("more datagram lines from all addresses were suppressed"), 1u);
    EXPECT_EQ(Count("Junk 0 from 10.3.0.1"), 1u);
}

// Thousands of addresses, each under its own bound, and every kind under its
// own: all of them together still write sixty lines a minute, the notices of
// an address's bound among them, with one line saying that the rest are held
// back and one, the next minute, saying how many were.
TEST_F(PeerLogTest, AllKindsFromAllAddressesTogetherWriteAtMostSixtyLinesAMinute)
{
    const char* kinds[] = {"datagram", "first byte", "connection", "refused connection", "password",
                           "bad frame", "file request", "udp test", "version check", "unknown name",
                           "mainserver request", "mainserver reply", "logon", "guest"};
    // One address past its own bound: its ten lines and the notice count.
    Junk("10.0.0.1", "datagram", 25);
    ASSERT_EQ(Written(), CPeerLog::kLinesPerMinute + 1);
    size_t tried = 25;
    for (int a = 0; a < 2000; ++a)
        for (const char* kind : kinds) {
            Junk("10.4." + std::to_string(a / 256) + "." + std::to_string(a % 256), kind, 1);
            ++tried;
        }
    EXPECT_EQ(Count("Junk "), CPeerLog::kAllLinesPerMinute - 1);
    EXPECT_EQ(Written(), CPeerLog::kAllLinesPerMinute + 1);
    EXPECT_EQ(Line(Written() - 1), "Further lines of every kind from all addresses are suppressed for a minute");

    // A minute on: the count of all that was held back, then the address's
    // own count, then lines as before.
    ClockAdvance(60);
    m_log.Clear();
    Junk("10.9.0.1", "datagram", 1);
    ASSERT_EQ(Written(), 3u);
    const size_t writtenBefore = CPeerLog::kAllLinesPerMinute - 1;
    EXPECT_EQ(Line(0), std::to_string(tried - writtenBefore - 15) +
                           " more lines of every kind from all addresses were suppressed");
    EXPECT_EQ(Line(1), "15 more datagram lines from 10.0.0.1 were suppressed");
    EXPECT_EQ(Line(2), "Junk 0 from 10.9.0.1");
}

// Lines the log level leaves out take nothing from the allowance, so the
// lines of a kind that are written are never crowded out by those that are not.
TEST_F(PeerLogTest, LinesBelowTheLogLevelAreNotWrittenAndNotCounted)
{
    theConfig.m_dwLogLevel = LOG_ERROR;
    Junk("10.0.0.1", "datagram", 20);
    EXPECT_EQ(Written(), 0u);
    thePeerLog.Write("10.0.0.1", "datagram", LOG_ERROR, "Refused %d", 1);
    ASSERT_EQ(Written(), 1u);
    EXPECT_EQ(Line(0), "Refused 1");
}

// The server's own work for a client's message writes its lines for that
// client: the innermost work counts, and work for no client inside it (or no
// work at all) writes them as the server's own, unbounded.
TEST_F(PeerLogTest, LinesOfTheWorkForAClientCountForTheInnermostClient)
{
    const auto work = [](int times) {
        for (int i = 0; i < times; ++i)
            thePeerLog.WriteForWork("store", LOG_ERROR, "Store %d failed", i);
    };
    {
        const CClientWork outer(std::string("10.0.0.1"));
        work(12);
        EXPECT_EQ(Count("Store "), CPeerLog::kLinesPerMinute);
        EXPECT_EQ(Count("Further store lines from 10.0.0.1 are suppressed for a minute"), 1u);
        {
            const CClientWork inner(std::string("10.0.0.2"));
            m_log.Clear();
            work(1);
            EXPECT_EQ(Count("Store 0 failed"), 1u);
            const CClientWork own{std::string()};
            work(12);
            EXPECT_EQ(Count("Store "), 13u);
        }
        m_log.Clear();
        work(1);
        EXPECT_EQ(Written(), 0u) << "10.0.0.1 again";
    }
    EXPECT_EQ(CClientWork::Address(), "");
    work(12);
    EXPECT_EQ(Count("Store "), 12u);
}

}  // namespace
