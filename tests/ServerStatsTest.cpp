// The server statistics: counting by country, the statistics record that a
// store writes and empties, and records loaded and added up.
#include "world/ServerStats.h"

#include "platform/SystemLocale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Copies the country table into a std::map by walking GetStartPosition and GetNextAssoc until the
// position is null, so tests can compare the whole contents in one step.
std::map<std::string, uint32_t> Countries(const CServerStats& stats)
{
    std::map<std::string, uint32_t> out;
    std::string key;
    uint32_t count = 0;
    for (auto pos = stats.GetCountries().GetStartPosition(); pos;) {
        stats.GetCountries().GetNextAssoc(pos, key, count);
        out[key] = count;
    }
    return out;
}

// Serializes into a fresh writer and returns its bytes; as the tests below show, storing also
// empties the statistics.
std::vector<uint8_t> Store(CServerStats& stats)
{
    ArchiveWriter ar;
    stats.Serialize(ar);
    return ar.Take();
}

TEST(ServerStatsTest, ConnectionsCountForTheirCountryAndTheOwnOne)
{
    CServerStats stats;
    EXPECT_EQ(stats.GetOwnCountry(), "Unknown");
    stats.CountConnection("USA");
    stats.CountConnection("CHAT");
    stats.CountConnection("Unknown");  // the own country: counted twice
    stats.CountGame();
    stats.CountAdRequest();
    stats.CountAdRequest();
    EXPECT_EQ(stats.GetConnections(), 3u);
    EXPECT_EQ(stats.GetGames(), 1u);
    EXPECT_EQ(stats.GetAdRequests(), 2u);
    // "Unknown" reaches 4: one for each of the 3 connections as the own country, plus 1 for the
    // connection that names it.
    EXPECT_EQ(Countries(stats), (std::map<std::string, uint32_t>{{"USA", 1}, {"CHAT", 1}, {"Unknown", 4}}));
}

TEST(ServerStatsTest, StoringWritesTheRecordAndEmpties)
{
    CServerStats stats;
    stats.CountConnection("Unknown");
    stats.CountGame();
    stats.CountAdRequest();
    stats.SetUsersOnline(7);
    // The record holds four little-endian 32-bit fields (the three counts of 1, then users online
    // 7), a 16-bit country count of 1, the length byte 7 and "Unknown", and its count 2. An empty
    // record is 4×4+2 = 18 zero bytes.
    EXPECT_EQ(Store(stats), (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0,  //
                                                  1, 0, 7, 'U', 'n', 'k', 'n', 'o', 'w', 'n', 2, 0, 0, 0}));
    // The second store in a row has nothing to report.
    EXPECT_EQ(Store(stats), std::vector<uint8_t>(18, 0));
    EXPECT_EQ(stats.GetUsersOnline(), 0u);
    EXPECT_TRUE(Countries(stats).empty());
}

TEST(ServerStatsTest, LoadedRecordsAddUp)
{
    CServerStats source;
    source.CountConnection("USA");
    source.CountConnection("Germany");
    source.CountGame();
    source.SetUsersOnline(3);
    const std::vector<uint8_t> first = Store(source);
    source.CountConnection("USA");
    source.CountAdRequest();
    source.SetUsersOnline(2);
    const std::vector<uint8_t> second = Store(source);

    // The sum starts with France 1 and Unknown 1; the two records add 2+1 connections and USA 1+1.
    // Users online add up as well (3+2), and are not replaced.
    CServerStats sum;
    sum.CountConnection("France");
    for (const auto& record : {first, second}) {
        ArchiveReader ar(record);
        sum.Serialize(ar);
        // Each record is read to its last byte.
        EXPECT_TRUE(ar.AtEnd());
    }
    EXPECT_EQ(sum.GetConnections(), 4u);
    EXPECT_EQ(sum.GetGames(), 1u);
    EXPECT_EQ(sum.GetAdRequests(), 1u);
    EXPECT_EQ(sum.GetUsersOnline(), 5u);
    EXPECT_EQ(Countries(sum),
              (std::map<std::string, uint32_t>{{"France", 1}, {"USA", 2}, {"Germany", 1}, {"Unknown", 4}}));
}

TEST(ServerStatsTest, ACutRecordAddsNothing)
{
    CServerStats source;
    source.CountConnection("USA");
    source.CountGame();
    const std::vector<uint8_t> record = Store(source);
    // Every cut, from 0 bytes to one short of the record, must throw and leave the earlier game
    // count alone, with no connection or country applied.
    for (size_t size = 0; size < record.size(); ++size) {
        CServerStats stats;
        stats.CountGame();
        ArchiveReader ar(std::span(record.data(), size));
        EXPECT_THROW(stats.Serialize(ar), ArchiveError) << size;
        EXPECT_EQ(stats.GetGames(), 1u) << size;
        EXPECT_EQ(stats.GetConnections(), 0u) << size;
        EXPECT_TRUE(Countries(stats).empty()) << size;
    }
}

TEST(ServerStatsTest, CountriesAreBoundedInLengthAndNumber)
{
    CServerStats stats;
    // Names are cut to 63 characters, so both the 100-character name and the 64-character one land
    // on one entry of 63 x's.
    const std::string longName(100, 'x');
    stats.CountConnection(longName);
    stats.CountConnection(longName.substr(0, 63) + "y");
    EXPECT_EQ(Countries(stats), (std::map<std::string, uint32_t>{{std::string(63, 'x'), 2}, {"Unknown", 2}}));

    // With 2 entries already there, Land 0 to Land 253 fill the table; so kMaxCountries is 256 for
    // these checks to hold.
    for (int i = 0; i < 300; ++i)
        stats.CountConnection("Land " + std::to_string(i));
    EXPECT_EQ(stats.GetConnections(), 302u) << "every connection counts";
    EXPECT_EQ(stats.GetCountries().GetCount(), CServerStats::kMaxCountries);
    auto countries = Countries(stats);
    EXPECT_EQ(countries["Unknown"], 302u) << "countries already there go on counting";
    EXPECT_EQ(countries.count("Land 253"), 1u);
    EXPECT_EQ(countries.count("Land 254"), 0u);

    // After a store the next period counts new countries again.
    Store(stats);
    // Storing emptied the table, so Land 299, refused before, gets an entry now.
    stats.CountConnection("Land 299");
    EXPECT_EQ(Countries(stats), (std::map<std::string, uint32_t>{{"Land 299", 1}, {"Unknown", 1}}));
}

TEST(ServerStatsTest, TheCLocaleNamesNoCountry)
{
    // LC_ALL=C overrides the other locale variables; the empty name leaves the own country at
    // "Unknown".
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(SystemCountryName(), "");
    CServerStats stats;
    stats.ReadOwnCountry();
    EXPECT_EQ(stats.GetOwnCountry(), "Unknown");
    unsetenv("LC_ALL");
}

}  // namespace
