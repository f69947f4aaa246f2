/*
 * Checks that ArchiveWriter's length prefixes and counts read back through ArchiveReader at each
 * size where the prefix form changes, and that short or oversized input makes ReadString and
 * ReadCount throw ArchiveError.
 */
#include "platform/Archive.h"

#include <gtest/gtest.h>

TEST(Archive, LengthAndCountFormsRoundTripAtTheirBoundaries)
{
    for (size_t n : {0u, 254u, 255u, 0xFFFDu, 0xFFFEu, 70000u}) {
        ArchiveWriter w;
        w.WriteString(std::string(n, 'x'));
        // The prefix is one byte below 0xFF, three below 0xFFFE and seven from there on, so 254
        // takes 255 bytes in all and 255 takes 258.
        size_t header = n < 0xFF ? 1 : n < 0xFFFE ? 3 : 7;
        ASSERT_EQ(w.Bytes().size(), header + n) << n;
        ArchiveReader r(w.Bytes());
        EXPECT_EQ(r.ReadString().size(), n);
        EXPECT_TRUE(r.AtEnd());
    }
    // Counts cross the same boundaries; AtEnd shows that no byte is left unread.
    for (uint32_t n : {0u, 0xFFFEu, 0xFFFFu, 100000u}) {
        ArchiveWriter w;
        w.WriteCount(n);
        ArchiveReader r(w.Bytes());
        EXPECT_EQ(r.ReadCount(0), n);
        EXPECT_TRUE(r.AtEnd());
    }
}

TEST(Archive, ShortOrOversizedInputThrows)
{
    const std::vector<std::vector<uint8_t>> bad = {
        {},                              // nothing at all
        {5, 'a', 'b'},                   // text shorter than its length
        {0xFF, 0x10},                    // truncated u16 length
        {0xFF, 0xFF, 0xFF, 1, 0, 0, 0},  // u32 length of 1 with no byte
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},  // 2 GiB text
    };
    for (const auto& bytes : bad) {
        ArchiveReader r(bytes);
        EXPECT_THROW(r.ReadString(), ArchiveError);
    }
    std::vector<uint8_t> count = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    ArchiveReader r(count);
    EXPECT_THROW(r.ReadCount(4), ArchiveError);
}
