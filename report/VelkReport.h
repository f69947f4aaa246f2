// Folder report/: the report library libVelkReport.so. It stands apart: it uses
// platform/ only, and the world calls it through this header.
//
// The report library's contract with the server: the 672-byte per-player
// record and the one exported function, which fills "report.tpl" in the
// report directory with a game's winner, losers, map, duration, date and the
// players' report texts and writes the result to a new report file there.
#pragma once
#include <cstdint>

// A player's record values, as the server keeps them for the game's product and mode.
struct PlayerStats {
    uint32_t wins;
    uint32_t losses;
    uint32_t disconnects;
    uint32_t rating;
    uint32_t highRating;
    uint32_t rank;
    uint32_t highRank;
    int32_t lastGame;           // seconds since 1970
    char lastGameResult[10];    // the result word, not terminated when it fills the field
    char reserved[2];
};
static_assert(sizeof(PlayerStats) == 44);

struct ReportPlayer {
    char name[32];        // texts are NUL-terminated within their field
    char team[16];        // empty when the player is in no team
    char report[512];
    char address[20];
    int32_t result;       // 1 = winner; otherwise the server's result words
    PlayerStats statsA;
    PlayerStats statsB;
};
static_assert(sizeof(ReportPlayer) == 672);

// Writes the report of one game. flagsA selects the product ("bw" with bit
// 0x02) and team mode (0x1000); flagsB the ladder and PGL suffixes. Returns 0
// when the report was written, -1 when the template could not be read or no
// report file could be created. Throws std::runtime_error when writing the
// report fails (the partial file is removed).
extern "C" int32_t fnVelkReport(uint32_t flagsA, uint32_t flagsB, int32_t startTime, uint32_t count,
                                const char* mapName, const char* reportDirectory, ReportPlayer** records);
