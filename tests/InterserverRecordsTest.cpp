/*
 * Pins the byte layout of each interserver record. A table of record kinds pairs a record built
 * through its constructor with the bytes expected for it, written by hand with StreamBytes. Each
 * record is stored through an ArchiveWriter and loaded back through an ArchiveReader. The table
 * drives the round-trip and truncation tests. The remaining tests cover oversized length claims,
 * text prefix forms at their limits, per-kind server event fields, a user cut inside its stream,
 * an unexpected server-data marker, the short game form, and conversion between CUser and
 * CTrackerUser.
 */
#include "interserver/LadderUser.h"
#include "records/ChannelEvent.h"
#include "records/ServerData.h"
#include "records/ServerEvent.h"
#include "records/TrackerGame.h"
#include "records/TrackerUser.h"
#include "tests/support/StreamBytes.h"
#include "world/User.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Returns the bytes that Store wrote into a fresh ArchiveWriter.
template <typename Record>
std::vector<uint8_t> Stored(const Record& record)
{
    ArchiveWriter ar;
    record.Store(ar);
    return ar.Take();
}

// Passes on Load's result. On failure the record may still hold whatever was read before the
// failure (see the cut user test below).
template <typename Record>
bool LoadInto(Record& record, const std::vector<uint8_t>& bytes)
{
    ArchiveReader ar(bytes);
    return record.Load(ar);
}

// Stores a freshly loaded record of the class again: empty when it does not load.
template <typename Record>
std::vector<uint8_t> Reloaded(const std::vector<uint8_t>& bytes)
{
    // Loads into a default-constructed record. An empty result stands for refusal, which is how
    // the truncation test tells a refused prefix from an accepted one.
    Record record;
    if (!LoadInto(record, bytes))
        return {};
    return Stored(record);
}

// Holds one row per record form. store and reload are type-erased, so records of different classes
// share one table.
struct RecordKind {
    const char* name;
    std::function<std::vector<uint8_t>()> store;       // a record built by its constructor, stored
    std::vector<uint8_t> layout;                        // its bytes, written by hand
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> reload;
    // In the truncation loop only a prefix of exactly this length must load. For CTrackerUser it
    // equals the full layout size, which the loop never reaches, so every shorter prefix must
    // fail. For CTrackerGame it is the six-field length.
    size_t shortestAccepted;                            // a shorter prefix never loads (SIZE_MAX: no prefix does)
};

// Twenty distinct bytes, so a shifted or reordered raw copy does not compare equal.
const uint8_t kHash[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

std::vector<RecordKind> RecordKinds()
{
    std::vector<RecordKind> kinds;

    // The stream goes out as a count of 3 followed by its bytes. The id is written last as a u32.
    CTrackerUser user("Alice", "10.0.0.1");
    std::memcpy(user.m_hash, kHash, sizeof kHash);
    user.m_userStream = {0xAA, 0xBB, 0xCC};
    user.m_id = 0x01020304;
    StreamBytes userBytes;
    userBytes.Text("Alice").Text("10.0.0.1").Raw(kHash, 20).Count(3).U8(0xAA).U8(0xBB).U8(0xCC).U32(0x01020304);
    kinds.push_back({"CTrackerUser", [user] { return Stored(user); }, userBytes.Bytes(), Reloaded<CTrackerUser>,
                     userBytes.Size()});

    // The constructor's argument order is not the stored order. The layout stores the marker
    // first, then description, e-mail, address, keeper, location and version text, then the
    // version number and a zero word the constructor does not set. Two more words and twenty zero
    // bytes follow.
    CServerData server("192.168.1.2", "Berlin", "Keeper", "op@example.org", "A server", "0.7b36", 0x70011,
                       1234567, 1);
    StreamBytes serverBytes;
    serverBytes.U32(0x07031970)
        .Text("A server")
        .Text("op@example.org")
        .Text("192.168.1.2")
        .Text("Keeper")
        .Text("Berlin")
        .Text("0.7b36")
        .U32(0x70011)
        .U32(0)
        .U32(1234567)
        .U32(1)
        .Fill(0, 20);
    kinds.push_back({"CServerData", [server] { return Stored(server); }, serverBytes.Bytes(),
                     Reloaded<CServerData>, serverBytes.Size()});

    // Stored as the kind word (5 for this kind), the two numbers in argument order, then channel,
    // user and text.
    CChannelEvent event(CHANNEL_EVENT_EMOTE, 0x12, 250, "Chat", "Bob", "waves");
    StreamBytes eventBytes;
    eventBytes.U32(5).U32(0x12).U32(250).Text("Chat").Text("Bob").Text("waves");
    kinds.push_back({"CChannelEvent", [event] { return Stored(event); }, eventBytes.Bytes(),
                     Reloaded<CChannelEvent>, eventBytes.Size()});

    // The constructor gets the u16 before the u32, but the layout stores the u32 first. Five u32
    // words follow the six fields: kind, a zero word, state, product and port.
    CTrackerGame game("Game 1", "pw", "info", 0x0102, 0x0100007F, "10.0.0.9");
    game.m_kind = 2;
    game.m_state = 14;
    game.m_product = 0x52415453;
    game.m_port = 6200;
    StreamBytes gameBytes;
    gameBytes.Text("Game 1").Text("pw").Text("info").U32(0x0100007F).U16(0x0102).Text("10.0.0.9");
    // The end of the shorter six-field form. The truncation test expects exactly this prefix to
    // load.
    const size_t sixFields = gameBytes.Size();
    gameBytes.U32(2).U32(0).U32(14).U32(0x52415453).U32(6200);
    kinds.push_back(
        {"CTrackerGame", [game] { return Stored(game); }, gameBytes.Bytes(), Reloaded<CTrackerGame>, sixFields});

    // A server event carries the fields of its kind only.
    const uint8_t other[20] = {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    // A kick stores the second text ("Op") before the first, then an empty third text, and no
    // number. SIZE_MAX is set for every server event, so none of their prefixes may load.
    CServerEvent kick(SERVER_EVENT_KICK, "Target", "Op");
    kinds.push_back({"CServerEvent kick", [kick] { return Stored(kick); },
                     StreamBytes().U32(1).Text("Op").Text("Target").Text("").Bytes(), Reloaded<CServerEvent>,
                     SIZE_MAX});
    // A report stores game, player and report text, then the number as a u32.
    CServerEvent report(SERVER_EVENT_GAME_REPORT, "Player", "Game", "report", 2);
    kinds.push_back({"CServerEvent report", [report] { return Stored(report); },
                     StreamBytes().U32(18).Text("Game").Text("Player").Text("report").U32(2).Bytes(),
                     Reloaded<CServerEvent>, SIZE_MAX});
    // m_text1 and m_number are set here only to show that this kind leaves them out. The expected
    // bytes hold the kind word, one text and the raw hash.
    CServerEvent digest(SERVER_EVENT_ADMIN_DIGEST, "Admin", kHash);
    digest.m_text1 = "not sent";
    digest.m_number = 9;
    kinds.push_back({"CServerEvent digest", [digest] { return Stored(digest); },
                     StreamBytes().U32(240).Text("Admin").Raw(kHash, 20).Bytes(), Reloaded<CServerEvent>, SIZE_MAX});
    // The second digest is kHash reversed, so swapping A and B would change the bytes.
    CServerEvent twoDigests(SERVER_EVENT_TWO_DIGESTS, "", "Admin");
    std::memcpy(twoDigests.m_digestA, kHash, 20);
    std::memcpy(twoDigests.m_digestB, other, 20);
    kinds.push_back({"CServerEvent two digests", [twoDigests] { return Stored(twoDigests); },
                     StreamBytes().U32(241).Text("Admin").Raw(kHash, 20).Raw(other, 20).Bytes(),
                     Reloaded<CServerEvent>, SIZE_MAX});
    // The empty middle text must survive as a zero-length text inside the counted list.
    CServerEvent list(SERVER_EVENT_STRING_LIST, "", "Admin");
    list.m_list = {"one", "", "three"};
    kinds.push_back({"CServerEvent list", [list] { return Stored(list); },
                     StreamBytes().U32(242).Text("Admin").Count(3).Text("one").Text("").Text("three").Bytes(),
                     Reloaded<CServerEvent>, SIZE_MAX});
    return kinds;
}

// Storing must match the layout byte for byte. Loading the layout and storing again must give it
// back unchanged, so Load and Store agree field for field.
TEST(InterserverRecordsTest, EachKindStoresItsLayoutAndLoadsItBack)
{
    for (const RecordKind& kind : RecordKinds()) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(kind.store(), kind.layout);
        EXPECT_EQ(kind.reload(kind.layout), kind.layout);
    }
}

// Tries every cut from 0 bytes up to one short of the full layout.
TEST(InterserverRecordsTest, TruncatedRecordsAreRefused)
{
    for (const RecordKind& kind : RecordKinds()) {
        SCOPED_TRACE(kind.name);
        for (size_t n = 0; n < kind.layout.size(); ++n) {
            // The cast turns the unsigned count into a signed value for the iterator offset.
            std::vector<uint8_t> prefix(kind.layout.begin(), kind.layout.begin() + static_cast<long>(n));
            if (n == kind.shortestAccepted)
                EXPECT_FALSE(kind.reload(prefix).empty()) << n;
            else
                EXPECT_TRUE(kind.reload(prefix).empty()) << n;
        }
    }
}

// The three texts use the one-byte, 0xFF-plus-u16 and 0xFF-0xFFFF-plus-u32 length forms. Only
// "abc" follows each claim.
TEST(InterserverRecordsTest, LengthsLargerThanTheRecordAreRefused)
{
    // A first text that claims more bytes than follow, in each prefix form.
    const std::vector<std::vector<uint8_t>> texts = {
        StreamBytes().U8(10).Raw("abc").Bytes(),
        StreamBytes().U8(0xFF).U16(300).Raw("abc").Bytes(),
        StreamBytes().U8(0xFF).U16(0xFFFF).U32(0xFFFFFFF0).Raw("abc").Bytes(),
    };
    for (const auto& bytes : texts) {
        CTrackerUser user;
        EXPECT_FALSE(LoadInto(user, bytes));
        CTrackerGame game;
        EXPECT_FALSE(LoadInto(game, bytes));
        CChannelEvent event;
        // The three words match the channel event's leading numbers, so the faulty text is the
        // first one it reads.
        EXPECT_FALSE(LoadInto(event, StreamBytes().U32(1).U32(0).U32(0).Raw(bytes.data(), bytes.size()).Bytes()));
        CServerData server;
        // The expected marker keeps loading going past the first word into the texts.
        EXPECT_FALSE(LoadInto(server, StreamBytes().U32(CServerData::kMarker).Raw(bytes.data(), bytes.size()).Bytes()));
    }
    // A user stream that claims more bytes than follow, in both count forms.
    for (const auto& count : {StreamBytes().U16(5000), StreamBytes().U16(0xFFFF).U32(0xFFFFFFFF)}) {
        // The u16 count of 5000 and the escaped u32 count each claim far more than the 10 bytes
        // that follow. The user must also report itself invalid afterwards.
        StreamBytes bytes;
        bytes.Text("n").Text("a").Fill(0, 20).Raw(count.Bytes().data(), count.Size()).Fill(1, 10);
        CTrackerUser user;
        EXPECT_FALSE(LoadInto(user, bytes.Bytes()));
        EXPECT_FALSE(user.IsValid());
    }
}

TEST(InterserverRecordsTest, ServerEventsLoadTheFieldsOfTheirKind)
{
    CServerEvent report;
    // The first stored text lands in m_text2 and the second in m_text1, as in the report layout
    // above.
    ASSERT_TRUE(LoadInto(report, StreamBytes().U32(18).Text("Game").Text("Player").Text("text").U32(4).Bytes()));
    EXPECT_EQ(report.m_text1, "Player");
    EXPECT_EQ(report.m_text2, "Game");
    EXPECT_EQ(report.m_text3, "text");
    EXPECT_EQ(report.m_number, 4u);

    CServerEvent list;
    ASSERT_TRUE(LoadInto(list, StreamBytes().U32(242).Text("x").Count(2).Text("a").Text("bc").Bytes()));
    EXPECT_EQ(list.m_list, (std::vector<std::string>{"a", "bc"}));
    // A list that claims more texts than its bytes can hold.
    EXPECT_FALSE(LoadInto(list, StreamBytes().U32(242).Text("x").U16(0xFFFF).U32(0x40000000).Text("a").Bytes()));
    // Here three texts are claimed but only two follow.
    EXPECT_FALSE(LoadInto(list, StreamBytes().U32(242).Text("x").Count(3).Text("a").Text("b").Bytes()));
}

TEST(InterserverRecordsTest, TextPrefixFormsAtTheirBoundaries)
{
    // Each pair sits on either side of a form change: 254/255 across the one-byte limit,
    // 65533/65534 across the u16 limit.
    for (size_t length : {254u, 255u, 65533u, 65534u}) {
        CChannelEvent event(CHANNEL_EVENT_TALK, 0, 0, "C", "U", std::string(length, 'x'));
        const std::vector<uint8_t> bytes = Stored(event);
        StreamBytes expected;
        expected.U32(4).U32(0).U32(0).Text("C").Text("U");
        const size_t prefixAt = expected.Size();
        expected.Text(std::string(length, 'x'));
        EXPECT_EQ(bytes, expected.Bytes()) << length;
        // 254 takes one byte; up to 65533 the 0xFF and a u16; beyond, 0xFF, 0xFFFF and a u32.
        const size_t prefix = bytes.size() - prefixAt - length;
        // For example, length 255 gives 1 + 2 = 3 prefix bytes, and 65534 gives 1 + 2 + 4 = 7.
        EXPECT_EQ(prefix, length < 255 ? 1u : length < 65534 ? 3u : 7u) << length;
        CChannelEvent loaded;
        ASSERT_TRUE(LoadInto(loaded, bytes));
        EXPECT_EQ(loaded.m_text.size(), length);
    }
}

// Dropping 60 bytes cuts inside the 100-byte stream. The name and address were already read, but
// the stream stays empty.
TEST(InterserverRecordsTest, AUserCutInsideItsStreamLoadsInvalidKeepingWhatWasRead)
{
    CTrackerUser user("Carol", "1.2.3.4");
    user.m_userStream.assign(100, 7);
    std::vector<uint8_t> bytes = Stored(user);
    bytes.resize(bytes.size() - 60);
    CTrackerUser loaded;
    EXPECT_FALSE(LoadInto(loaded, bytes));
    EXPECT_FALSE(loaded.IsValid());
    EXPECT_EQ(loaded.m_name, "Carol");
    EXPECT_EQ(loaded.m_lastAddress, "1.2.3.4");
    EXPECT_TRUE(loaded.m_userStream.empty());

    // The next load starts valid again.
    EXPECT_TRUE(LoadInto(loaded, Stored(user)));
    // A failed load does not stick: the same object loads valid again.
    EXPECT_TRUE(loaded.IsValid());
    EXPECT_EQ(loaded.m_userStream, user.m_userStream);
}

// The six texts in stored order are d, e, a, k, l and v. With a marker other than kMarker, loading
// stops after the version number and the zero word, so the last two fields keep 0.
TEST(InterserverRecordsTest, ServerDataWithAnotherMarkerEndsAtTheReservedWord)
{
    StreamBytes bytes;
    bytes.U32(0x12345678).Text("d").Text("e").Text("a").Text("k").Text("l").Text("v").U32(7).U32(0);
    CServerData server;
    ASSERT_TRUE(LoadInto(server, bytes.Bytes()));
    EXPECT_EQ(server.m_marker, 0x12345678u);
    EXPECT_EQ(server.m_description, "d");
    EXPECT_EQ(server.m_location, "l");
    EXPECT_EQ(server.m_versionNumber, 7u);
    EXPECT_EQ(server.m_databaseUpdateTime, 0u);
    EXPECT_EQ(server.m_announce, 0u);
}

// Without the five trailing words, state stays 4, port 6112, and kind and product 0.
TEST(InterserverRecordsTest, AGameOfSixFieldsKeepsTheDefaults)
{
    StreamBytes bytes;
    bytes.Text("Old").Text("").Text("i").U32(0x0100007F).U16(1).Text("10.0.0.1");
    CTrackerGame game;
    ASSERT_TRUE(LoadInto(game, bytes.Bytes()));
    EXPECT_EQ(game.m_serverAddress, "10.0.0.1");
    EXPECT_EQ(game.m_state, 4u);
    EXPECT_EQ(game.m_port, 6112u);
    EXPECT_EQ(game.m_kind, 0u);
    EXPECT_EQ(game.m_product, 0u);
}

TEST(InterserverRecordsTest, AChannelEventWithoutTextStoresOneZeroByte)
{
    // A missing text is stored as an empty text in the one-byte form, which is a single 0 byte.
    const std::vector<uint8_t> bytes = Stored(CChannelEvent(CHANNEL_EVENT_JOIN, 0, 10, "Chat", "Bob"));
    EXPECT_EQ(bytes, StreamBytes().U32(1).U32(0).U32(10).Text("Chat").Text("Bob").U8(0).Bytes());
}

TEST(InterserverRecordsTest, UserRecordCarriesTheAccountStreamAndDescribesIt)
{
    // The record takes the user's name over the one it was built with but keeps its address. Its
    // stream is the user's StoreStream.
    CUser user("Dave");
    user.SetRecord("Record\\Star\\0\\wins", "3");
    CTrackerUser record("ignored", "5.6.7.8");
    user.ToTrackerUser(record);
    EXPECT_EQ(record.m_name, "Dave");
    EXPECT_EQ(record.m_lastAddress, "5.6.7.8");
    EXPECT_EQ(record.m_userStream, user.StoreStream());

    CUser back;
    // Loading is accepted under the lowercase "dave" but refused for another name.
    EXPECT_TRUE(back.LoadFromTrackerUser(record, "dave"));
    EXPECT_EQ(back.GetRecord("Record\\Star\\0\\wins"), "3");
    CUser other;
    EXPECT_FALSE(other.LoadFromTrackerUser(record, "Eve"));

    // An id of 0xFFFFFFFF is described as -1. Record keys come out lowercased. With a stream cut
    // to 5 bytes, only the name, IP and ID lines remain.
    record.m_id = 0xFFFFFFFF;
    std::string text;
    DescribeTrackerUser(record, text);
    EXPECT_EQ(text, "Name: Dave\nLast IP: 5.6.7.8\nID: -1\nrecord\\star\\0\\wins: 3\n");
    record.m_userStream.resize(5);
    DescribeTrackerUser(record, text);
    EXPECT_EQ(text, "Name: Dave\nLast IP: 5.6.7.8\nID: -1\n");
}

}  // namespace
