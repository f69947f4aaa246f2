/*
 * Builds a game report text from a template and the players' records, and picks a report file
 * extension from two flag words. FillReportTemplate first finds the winner, then gathers every
 * player's report and the losers. It then replaces the placeholders in one left-to-right pass and
 * finally turns every line end into CR LF. Bit 0x1000 of flagsA switches on team mode.
 */
#include "report/ReportText.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// A field that fills its whole array without a terminator yields all N characters.
template <size_t N>
std::string Field(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

bool SameTeam(const ReportPlayer& a, const ReportPlayer& b)
{
    // Team names are compared without regard to case, so "Red" and "RED" count as one team.
    return strcasecmp(Field(a.team).c_str(), Field(b.team).c_str()) == 0;
}

std::string Duration(time_t startTime, time_t now)
{
    // Example: start 1000 and now 4725 give 3725 seconds, which prints as "01h 02m 05s". A now
    // that is not after the start prints as "00h 00m 00s".
    long long seconds = now > startTime ? static_cast<long long>(now - startTime) % 86400 : 0;
    char text[32];
    snprintf(text, sizeof text, "%02lldh %02lldm %02llds", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

std::string Date(time_t startTime)
{
    struct tm local = {};
    char text[128];
    // Returns empty when the time cannot be converted or the text does not fit.
    if (!localtime_r(&startTime, &local) || strftime(text, sizeof text, "%A, %B %d, %Y %H:%M:%S", &local) == 0)
        return "";
    return text;
}

}  // namespace

std::string ReportExtension(uint32_t flagsA, uint32_t flagsB)
{
    // Example: flagsA 0x1002 with flagsB 15 gives "bw", then "l" (15&9 is 9), then "pgl" (15&14 is
    // 14), then "t", so the result is "bwlpglt".
    std::string extension = (flagsA & 2) ? "bw" : "sc";
    if ((flagsB & 9) == 9)
        extension += "l";
    if ((flagsB & 14) == 14)
        extension += "pgl";
    if (flagsA & 0x1000)
        extension += "t";
    return extension;
}

std::string FillReportTemplate(std::string_view reportTemplate, uint32_t flagsA, time_t startTime, time_t now,
                               const ReportPlayer* records, uint32_t count, const char* mapName)
{
    const bool teamMode = (flagsA & 0x1000) != 0;

    // A result of 1 marks a winner. Without teams every winner is listed, so A(1), B(0), C(1)
    // gives "A, C" as winner and "B" as loser. With teams, the first winner's team names the
    // winner.
    const ReportPlayer* winning = nullptr;
    std::string winner;
    for (uint32_t i = 0; i < count; ++i) {
        const ReportPlayer& r = records[i];
        if (r.result != 1)
            continue;
        if (!winning) {
            winning = &r;
            winner = teamMode ? "Team " + Field(r.team) : Field(r.name);
        } else if (!teamMode) {
            winner += ", " + Field(r.name);
        } else if (!SameTeam(r, *winning)) {
            // With winning cleared, every player counts as lost below and [WINNER] becomes
            // "_NOWINNER_".
            winning = nullptr;  // winners of two teams: nobody won
            break;
        }
    }

    std::string reports;
    std::string losers;
    std::vector<std::string> losingTeams;
    for (uint32_t i = 0; i < count; ++i) {
        const ReportPlayer& r = records[i];
        if (teamMode) {
            char line[128];
            snprintf(line, sizeof line, " was playing for the Team %s. (%d)\n", Field(r.team).c_str(),
                     static_cast<int>(r.result));
            reports += Field(r.name) + line;
        }
        reports += Field(r.report) + "\n";
        bool lost = teamMode ? !(winning && SameTeam(r, *winning)) : r.result != 1;
        if (!lost)
            continue;
        if (teamMode) {
            // Each losing team once, by its exact name.
            std::string team = Field(r.team);
            bool listed = false;
            for (const std::string& t : losingTeams)
                listed = listed || t == team;
            if (listed)
                continue;
            losingTeams.push_back(team);
        }
        if (!losers.empty())
            losers += ", ";
        losers += teamMode ? "Team " + Field(r.team) : Field(r.name);
    }

    const std::pair<std::string_view, std::string> values[] = {
        {"[WINNER]", winning ? winner : "_NOWINNER_"},
        {"[MAPNAME]", mapName ? mapName : ""},
        {"[GAMEDURATION]", Duration(startTime, now)},
        {"[GAMEDATE]", Date(startTime)},
        {"[LOOSER]", losers},
        {"[REPORTS]", reports},
    };
    std::string filled;
    // Replacement text is appended and not scanned again, so a value that contains a placeholder
    // stays as it is. Placeholders are tried in table order, and text that matches none is copied
    // one character at a time.
    for (size_t at = 0; at < reportTemplate.size();) {
        bool replaced = false;
        for (const auto& [placeholder, value] : values) {
            if (reportTemplate.compare(at, placeholder.size(), placeholder) == 0) {
                filled += value;
                at += placeholder.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            filled += reportTemplate[at++];
    }

    std::string text;
    text.reserve(filled.size() + filled.size() / 16);
    for (size_t i = 0; i < filled.size(); ++i) {
        // The CR of an existing CR LF is skipped and then added back before the LF. So CR LF stays
        // CR LF, a bare LF becomes CR LF, and a lone CR is kept.
        if (filled[i] == '\r' && i + 1 < filled.size() && filled[i + 1] == '\n')
            continue;
        if (filled[i] == '\n')
            text += '\r';
        text += filled[i];
    }
    return text;
}
