// The Glicko-style rating update of ladder games. A rating carries a rating
// deviation that grows with the time since the player's last ladder game and
// shrinks with every game. CRatingTable applies one game between two rating
// records and keeps a running statistic of all ratings (count, sum, spread)
// that lives in the registry; CRatings applies a finished ladder game to the
// players' accounts and the local ladders, CTeamRatings one team game.
//
// Promises: the statistic never divides by zero and never holds or stores a
// non-finite value; a rating change that is not a finite number within range
// leaves that rating and its deviation as they were.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class COutsider;

class CGame;
struct LadderStatsCache;

// The part of an account or a team that the update works on.
struct RatingRecord {
    int32_t games = 0;
    int32_t wins = 0;
    int32_t losses = 0;
    int32_t draws = 0;
    int32_t rating = 0;        // 0 = unrated
    uint32_t lastGame = 0;     // seconds since 1970; 0 = never
    int32_t highRating = 0;
    uint32_t highRatingTime = 0;
    int32_t lastResult = 0;    // 1 win, 2 loss
    double deviation = 0;
};

RatingRecord ToRatingRecord(const LadderStatsCache& stats);
void FromRatingRecord(const RatingRecord& record, LadderStatsCache& stats);

class CRatingTable {
public:
    // The change of the own rating for one game against the opponent at now:
    // outcome 1 win, 3 draw, anything else loss. An unrated record's change
    // includes its start rating. FALSE (delta 0, deviation unchanged) when the
    // change is not a finite number within range.
    static bool GlickoUpdate(const RatingRecord& own, const RatingRecord& opponent, time_t now, int outcome,
                             int32_t& delta, double& deviation);

    // One game between a and b, a the winner when aWins: b's counters, both
    // ratings, deviations and high ratings, and the statistic. a's counters are
    // the caller's.
    void ApplyResult(RatingRecord& a, RatingRecord& b, bool aWins);

    uint32_t GetCount() const { return m_count; }
    double GetSum() const { return m_sum; }
    double GetSpread() const { return m_spread; }
    double GetMean() const { return m_mean; }
    double GetStandardDeviation() const { return m_standardDeviation; }
    double GetAverage() const { return m_average; }

    // The three numbers of the registry text "mean;spread;sum"; a missing,
    // non-finite or (for the spread) negative field reads as 0.
    static void ParseValue(const std::string& text, double& mean, double& spread, double& sum);

protected:
    // Reads the statistic from the two registry values.
    CRatingTable(const char* valueName, const char* countName);
    void Store() const;

private:
    void Add(double x);
    void Remove(double x);
    // Takes the new count, and the new values when all are finite (otherwise
    // the values stay); the derived values follow.
    void Commit(uint32_t count, double sum, double mean, double spread);

    const char* m_valueName;
    const char* m_countName;
    uint32_t m_count = 0;
    double m_sum = 0;
    double m_spread = 0;  // running sum of squared deviations
    double m_mean = 0;
    double m_standardDeviation = 0;
    double m_average = 0;
};

class CRatings : public CRatingTable {
public:
    // Reads "Ratings" and "Ratings Count"; destroying the object stores nothing.
    CRatings();

    // Applies a finished, unsettled ladder game: its first winner meets every
    // other finished player in turn; accounts, local ladder and statistic are
    // written and the game is settled.
    void AdjustAfterGame(CGame& game);
    // The lines of the "assess" chat command for a game between the two users;
    // the names are the client's at outsider (see COutsider; NULL: nobody's).
    void Assess(const std::string& productWord, const std::string& name1, const std::string& name2,
                std::vector<std::string>& lines, COutsider* outsider = nullptr);
};

class CTeamRatings : public CRatingTable {
public:
    // Reads "Team Ratings" and "Team Ratings Count".
    CTeamRatings();

    // One team game on the two teams' records (the winner's wins and last game
    // are the caller's) and on the team statistic, which StoreStatistic
    // stores once the teams are stored.
    void ApplyTeamResult(RatingRecord& winner, RatingRecord& loser);
    void StoreStatistic() const { Store(); }
};

// The rating step of a ladder game's end.
void AdjustLadderRatings(CGame& game);
