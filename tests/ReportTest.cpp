/*
 * Tests the game-report code. FillReportTemplate replaces bracketed fields such as [WINNER],
 * [LOOSER], [REPORTS], [MAPNAME], [GAMEDURATION] and [GAMEDATE] in a template, using a list of
 * ReportPlayer records. ReportExtension picks the report file's extension from two flag words.
 * fnVelkReport reads report.tpl from a directory and writes each filled report to a new file
 * there. The last test loads the built shared library to check which symbols it exports.
 */
#include "report/ReportText.h"
#include "report/VelkReport.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Starts from a zeroed record and copies each string with snprintf, which truncates to the field
// size and always ends it with a NUL.
ReportPlayer Player(const char* name, const char* team, int32_t result, const char* report = "")
{
    ReportPlayer p = {};
    snprintf(p.name, sizeof p.name, "%s", name);
    snprintf(p.team, sizeof p.team, "%s", team);
    snprintf(p.report, sizeof p.report, "%s", report);
    p.result = result;
    return p;
}

// Passes the players as pointer and count; the map, start and current time have defaults, so each
// test sets only what it checks.
std::string Fill(const std::string& tpl, uint32_t flags, const std::vector<ReportPlayer>& players,
                 const char* map = "Lost Temple", time_t start = 0, time_t now = 0)
{
    return FillReportTemplate(tpl, flags, start, now, players.data(), static_cast<uint32_t>(players.size()), map);
}

}  // namespace

TEST(Report, ExtensionFollowsProductLadderPglAndTeamBits)
{
    const struct {
        uint32_t flagsA, flagsB;
        const char* extension;
    } cases[] = {
        {0, 0, "sc"}, {0x1001, 0x1001, "sct"}, {9, 9, "scl"}, {0xB, 0xB, "bwl"}, {0xE, 0xE, "bwpgl"}, {0xF, 0xF, "bwlpgl"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReportExtension(c.flagsA, c.flagsB), c.extension) << std::hex << c.flagsA;
}

TEST(Report, WinnersAndLosersByMode)
{
    const uint32_t team = 0x1000;
    const struct {
        const char* what;
        uint32_t flags;
        std::vector<ReportPlayer> players;
        const char* expected;
    } cases[] = {
        {"two winners", 0, {Player("A", "", 1), Player("B", "", 1), Player("C", "", 2)}, "W=A, B L=C"},
        {"nobody won", 0, {Player("A", "", 2), Player("B", "", 4)}, "W=_NOWINNER_ L=A, B"},
        {"no players", 0, {}, "W=_NOWINNER_ L="},
        {"one team in two cases", team, {Player("A", "X", 1), Player("B", "x", 1), Player("C", "Y", 2)},
         "W=Team X L=Team Y"},
        {"winners of two teams", team, {Player("A", "X", 1), Player("B", "Y", 1), Player("C", "Y", 2)},
         "W=_NOWINNER_ L=Team X, Team Y"},
        {"a team with one winner", team,
         {Player("A", "X", 1), Player("B", "X", 2), Player("C", "Y", 2), Player("D", "Y", 2)}, "W=Team X L=Team Y"},
        {"teams named inside other names", team,
         {Player("A", "Alpha", 1), Player("B", "A", 2), Player("C", "e", 2), Player("D", "A", 2)},
         "W=Team Alpha L=Team A, Team e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fill("W=[WINNER] L=[LOOSER]", c.flags, c.players), c.expected) << c.what;
}

TEST(Report, ReportsDurationDateAndLineEnds)
{
    setenv("TZ", "UTC", 1);
    tzset();
    std::vector<ReportPlayer> players = {Player("A", "X", 1, "I won"), Player("B", "Y", 4, "gg\r\nbye")};
    // With the team flag each report is headed by its player, team and result; without it only the
    // report text appears. Every line ends in CR LF.
    EXPECT_EQ(Fill("[REPORTS]", 0x1000, players),
              "A was playing for the Team X. (1)\r\nI won\r\nB was playing for the Team Y. (4)\r\ngg\r\nbye\r\n");
    EXPECT_EQ(Fill("[REPORTS]", 0, players), "I won\r\ngg\r\nbye\r\n");

    // The start is 3 days after the epoch, 4 January 1970 at 00:00 UTC. Twenty-five hours, 3
    // minutes and 9 seconds later the duration reads 01h, so whole days are left out of the hours,
    // and the date shown is that of the start.
    const time_t start = 86400 * 3;
    EXPECT_EQ(Fill("[GAMEDURATION]|[GAMEDATE]", 0, players, "m", start, start + 25 * 3600 + 3 * 60 + 9),
              "01h 03m 09s|Sunday, January 04, 1970 00:00:00");

    // CR LF and LF both end up as CR LF, never with a doubled carriage return.
    EXPECT_EQ(Fill("a\r\nb\nc", 0, {}), "a\r\nb\r\nc");
}

TEST(Report, InsertedTextIsNeverScannedAgainAndFieldsEndAtTheirSize)
{
    std::vector<ReportPlayer> players = {Player("A", "", 1, "[WINNER]")};
    // The map name [REPORTS] and the report text [WINNER] are inserted as they stand and never
    // replaced again.
    EXPECT_EQ(Fill("[MAPNAME] [REPORTS]", 0, players, "[REPORTS]"), "[REPORTS] [WINNER]\r\n");

    ReportPlayer full = Player("", "", 1);
    memset(full.name, 'n', sizeof full.name);  // no terminator inside the field
    // With all 32 name bytes filled and no NUL, the winner field stops at the end of the field.
    EXPECT_EQ(Fill("[WINNER]", 0, {full}), std::string(32, 'n'));
}

TEST(Report, LibraryWritesANewFileForEachReport)
{
    std::string dir = FreshTestDir();
    std::vector<ReportPlayer> players = {Player("A", "", 1, "won"), Player("B", "", 2, "lost")};
    ReportPlayer* first = players.data();

    // Without report.tpl in the directory the call fails with -1.
    EXPECT_EQ(fnVelkReport(9, 9, 0, 2, "map", dir.c_str(), &first), -1) << "no template";
    std::ofstream(dir + "/report.tpl") << "[WINNER] beat [LOOSER] on [MAPNAME]\n";
    // Flags 9 and 9 give the scl extension (see the first test); both calls must succeed and each
    // must make its own file.
    ASSERT_EQ(fnVelkReport(9, 9, 0, 2, "map", dir.c_str(), &first), 0);
    ASSERT_EQ(fnVelkReport(9, 9, 0, 2, "map", dir.c_str(), &first), 0);

    std::vector<std::string> reports;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".scl") {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), "A beat B on map\r\n");
            reports.push_back(entry.path().stem());
        }
    ASSERT_EQ(reports.size(), 2u) << "the second report takes the next free second";
    EXPECT_EQ(std::abs(std::stoll(reports[0]) - std::stoll(reports[1])), 1);
    // A directory that does not exist also gives -1.
    EXPECT_EQ(fnVelkReport(9, 9, 0, 2, "map", (dir + "/missing").c_str(), &first), -1);
    fs::remove_all(dir);
}

TEST(Report, SharedLibraryExportsOnlyItsFunction)
{
    void* library = dlopen(VELK_BINARY_DIR "/libVelkReport.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "fnVelkReport"), nullptr);
    // The C++ helper ReportExtension must not be reachable from the library.
    EXPECT_EQ(dlsym(library, "_Z15ReportExtensionB5cxx11jj"), nullptr);
    dlclose(library);
}
