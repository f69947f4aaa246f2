/*
 * Tests the string-keyed hash maps in five areas: iteration order, key case rules, the archive
 * byte format, reading damaged archives, and freeing and reusing entries. Two helpers turn a map
 * into values a test can compare. Entries walks the map with GetStartPosition and GetNextAssoc.
 * Serialised writes the map to an ArchiveWriter and returns its bytes. Expected archives are built
 * with StreamBytes and compared byte for byte.
 */
#include "foundation/HashMaps.h"

#include "tests/support/StreamBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Collects every pair in the map's own iteration order, so a test checks the order as well as the
// contents; Value must be given explicitly because only Map can be deduced from the argument.
template <typename Map, typename Value>
std::vector<std::pair<std::string, Value>> Entries(const Map& map)
{
    std::vector<std::pair<std::string, Value>> out;
    std::string key;
    Value value{};
    // The position is a cursor that GetNextAssoc fills from and advances; a null position ends the
    // walk, which for an empty map happens before the first step.
    for (auto pos = map.GetStartPosition(); pos;) {
        map.GetNextAssoc(pos, key, value);
        out.emplace_back(key, value);
    }
    return out;
}

// The auto parameter lets one helper serve both map types, since each has a Serialize that takes
// the writer.
std::vector<uint8_t> Serialised(const auto& map)
{
    ArchiveWriter w;
    map.Serialize(w);
    return w.Take();
}

}  // namespace

// Buckets of the keys below, worked out from h = h * 33 + (signed) byte, mod 17:
//   "a"  = 97                                  -> 12
//   "r"  = 114                                 -> 12 (same bucket as "a")
//   "b"  = 98                                  -> 13
//   "ab" = 97 * 33 + 98 = 3299                 -> 1
//   "\xE9a" = -23 * 33 + 97 = -662 = 4294966634 -> 2 (taken unsigned, 233 * 33 + 97 = 7786 -> 0)
//   "abcdefgh" = 4264549569956 wraps to 3942012324 -> 15 (unwrapped it would be 13)
TEST(HashMaps, IterationFollowsBucketsAndInsertOrder)
{
    CMapStringToDWord map;
    // The bucket numbers in the comment above hold only for 17 buckets, so the expected order
    // below depends on this size.
    EXPECT_EQ(map.GetHashTableSize(), 17u);
    map.SetAt("a", 1);
    map.SetAt("b", 2);
    map.SetAt("r", 3);
    map.SetAt("ab", 4);
    map.SetAt("\xE9" "a", 5);
    map.SetAt("abcdefgh", 6);
    // The order runs bucket by bucket from 0 upward, and in bucket 12 the later "r" comes before
    // "a", so a new entry goes to the front of its chain; "\xE9a" and "abcdefgh" land where they
    // do only because bytes are signed and the sum wraps at 32 bits.
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"ab", 4}, {"\xE9" "a", 5}, {"r", 3}, {"a", 1}, {"b", 2}, {"abcdefgh", 6},
    };
    EXPECT_EQ((Entries<CMapStringToDWord, uint32_t>(map)), expected);

    // The archive holds the count, then each key and value in iteration order.
    StreamBytes bytes;
    bytes.Count(6);
    for (const auto& [key, value] : expected)
        bytes.Text(key).U32(value);
    EXPECT_EQ(Serialised(map), bytes.Bytes());

    // A bigger table re-buckets what is there: 97, 98 and 3299 of 23673.
    CMapStringToDWord big;
    big.SetAt("ab", 1);
    big.SetAt("b", 2);
    big.SetAt("a", 3);
    // Insertion order was "ab", "b", "a", but after InitHashTable the walk follows buckets 97, 98
    // and 3299, so "a" comes first.
    big.InitHashTable(23673);
    EXPECT_EQ((Entries<CMapStringToDWord, uint32_t>(big)),
              (std::vector<std::pair<std::string, uint32_t>>{{"a", 3}, {"b", 2}, {"ab", 1}}));
}

TEST(HashMaps, CaseRules)
{
    CMapStringToDWord exact;
    exact.SetAt("Key", 1);
    exact.SetAt("key", 2);
    EXPECT_EQ(exact.GetCount(), 2u);
    uint32_t dw = 0;
    EXPECT_FALSE(exact.Lookup("KEY", dw));

    // This map folds keys: SetAt, Lookup and operator[] in any case reach one entry, and the key
    // it keeps is the lower-case form, as the expected "key" shows.
    CMyMapStringToString folded;
    folded.SetAt("Key", "v1");
    std::string value;
    ASSERT_TRUE(folded.Lookup("KEY", value));
    EXPECT_EQ(value, "v1");
    folded["kEy"] = "v2";
    EXPECT_EQ(folded.GetCount(), 1u);
    EXPECT_EQ((Entries<CMyMapStringToString, std::string>(folded)),
              (std::vector<std::pair<std::string, std::string>>{{"key", "v2"}}));
    // Only ASCII letters fold; other bytes stay as they are.
    folded.SetAt("\xC9", "upper");
    EXPECT_FALSE(folded.Lookup("\xE9", value));
    // RemoveKey folds as well, so the upper-case name removes the stored "key".
    EXPECT_TRUE(folded.RemoveKey("KEY"));
    EXPECT_FALSE(folded.Lookup("key", value));
}

TEST(HashMaps, ArchiveForms)
{
    // An empty map still writes its count, as two zero bytes.
    EXPECT_EQ(Serialised(CMyMapStringToString()), (std::vector<uint8_t>{0, 0}));

    CMyMapStringToString longKey;
    longKey.SetAt(std::string(300, 'k'), "v");
    std::vector<uint8_t> bytes = Serialised(longKey);
    ASSERT_GE(bytes.size(), 5u);
    // The count of one comes first, then the start of the 300-byte key's length, which is too big
    // for the one-byte form and so follows the 0xFF byte.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5), (std::vector<uint8_t>{1, 0, 0xFF, 0x2C, 0x01}));

    // 70000 entries need the long count form.
    CMapStringToDWord many;
    many.InitHashTable(100003);
    for (uint32_t i = 0; i < 70000; ++i)
        many.SetAt(std::to_string(i), i);
    bytes = Serialised(many);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6),
              (std::vector<uint8_t>{0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}));
    CMapStringToDWord back;
    back.InitHashTable(100003);
    // Reading uses the same Serialize on a reader; AtEnd confirms every byte was used.
    ArchiveReader r(bytes);
    back.Serialize(r);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(back.GetCount(), 70000u);
    uint32_t dw = 0;
    EXPECT_TRUE(back.Lookup("69999", dw));
    EXPECT_EQ(dw, 69999u);
}

TEST(HashMaps, LoadMergesIntoTheMapAndFoldsKeys)
{
    CMyMapStringToString map;
    map.SetAt("kept", "old");
    map.SetAt("a", "old");
    StreamBytes in;
    in.Count(3).Text("A").Text("first").Text("B").Text("b").Text("a").Text("second");
    ArchiveReader r(in.Bytes());
    // Loading adds to what is there rather than clearing it: "kept" stays, and "A" and "a" from
    // the archive fold onto the existing "a", so five keys give three entries, and the later
    // "second" wins.
    map.Serialize(r);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(map.GetCount(), 3u);
    std::string value;
    EXPECT_TRUE(map.Lookup("kept", value));
    EXPECT_TRUE(map.Lookup("a", value));
    EXPECT_EQ(value, "second") << "a key met twice keeps the later value";
}

TEST(HashMaps, DamagedArchiveThrowsAndKeepsWhatWasRead)
{
    // Each input breaks off or overstates a size part way through, so the read must throw rather
    // than run past the data.
    const std::vector<std::vector<uint8_t>> damaged = {
        {},
        {1},
        StreamBytes().Count(2).Text("k").U32(7).Text("xyz").Bytes(),        // second value missing
        StreamBytes().Count(1).Text("k").U16(9).Bytes(),                     // value cut short
        StreamBytes().U16(0xFFFF).U32(0xFFFFFFFF).Text("k").U32(1).Bytes(),  // count beyond the data
        StreamBytes().Count(1).U8(0xFF).U16(0xFFFF).U32(0xFFFFFF00).Bytes(), // key longer than the data
    };
    for (size_t i = 0; i < damaged.size(); ++i) {
        CMapStringToDWord map;
        ArchiveReader r(damaged[i]);
        EXPECT_THROW(map.Serialize(r), ArchiveError) << i;
        // Pairs read before the error stay in the map; no case here has more than one complete
        // pair before it breaks.
        EXPECT_LE(map.GetCount(), 1u) << i;
    }
    // Case 2 shows that the kept entry is the complete first pair, with its value.
    CMapStringToDWord partial;
    ArchiveReader r(damaged[2]);
    EXPECT_THROW(partial.Serialize(r), ArchiveError);
    uint32_t dw = 0;
    EXPECT_TRUE(partial.Lookup("k", dw));
    EXPECT_EQ(dw, 7u);
}

TEST(HashMaps, RemoveAndReuseAcrossBlocks)
{
    // With the constructor argument 3, forty insertions and twenty removals make the map free and
    // reuse entries; only the visible results are checked.
    CMapStringToDWord map(3);
    for (uint32_t i = 0; i < 40; ++i)
        map[std::to_string(i)] = i * 10;
    EXPECT_EQ(map.GetCount(), 40u);
    for (uint32_t i = 0; i < 40; i += 2)
        EXPECT_TRUE(map.RemoveKey(std::to_string(i)));
    EXPECT_FALSE(map.RemoveKey("0"));
    for (uint32_t i = 0; i < 40; ++i) {
        uint32_t dw = 0;
        EXPECT_EQ(map.Lookup(std::to_string(i), dw), i % 2 == 1) << i;
        if (i % 2 == 1) {
            EXPECT_EQ(dw, i * 10);
        }
    }
    EXPECT_EQ(map["new"], 0u) << "operator[] inserts an empty value";
    EXPECT_EQ(map.GetCount(), 21u);

    // Emptying the map frees everything; it works as new afterwards.
    for (uint32_t i = 1; i < 40; i += 2)
        map.RemoveKey(std::to_string(i));
    map.RemoveKey("new");
    EXPECT_TRUE(map.IsEmpty());
    // An empty map has no start position, so a walk yields nothing.
    EXPECT_EQ(map.GetStartPosition(), nullptr);
    map.SetAt("a", 1);
    map.SetAt("r", 2);
    // After emptying, "a" and "r" still share a bucket and come out newest first, just as in a
    // fresh map.
    EXPECT_EQ((Entries<CMapStringToDWord, uint32_t>(map)),
              (std::vector<std::pair<std::string, uint32_t>>{{"r", 2}, {"a", 1}}));

    // The moved-from map is left empty but still takes new entries.
    CMapStringToDWord moved(std::move(map));
    EXPECT_EQ(moved.GetCount(), 2u);
    EXPECT_TRUE(map.IsEmpty());
    map.SetAt("again", 5);
    EXPECT_EQ(map.GetCount(), 1u);
}
