// CLadderUser: an account stream read as the ladder sees it. It reads and
// writes the same stream as CUser and keeps the ladder values of its
// records ("Record\Star\1\...") as numbers: read from the records when a
// version-7 stream loads, written back into them before a store that follows
// a game result. The user-record dump lists its records map.
#pragma once
#include "world/User.h"

#include <cstdint>
#include <string>

class CTrackerUser;

class CLadderUser {
public:
    CLadderUser();

    // The account stream, version 7. When a game result is set, the ladder
    // values go into the records first.
    void Store(ArchiveWriter& ar);
    // Reads a stream as CUser does; a version-7 stream also fills the ladder values.
    bool Load(ArchiveReader& ar);
    // Loads the user stream that the record carries.
    bool LoadFromTrackerUser(const CTrackerUser& record);

    void SetValue(const std::string& key, const std::string& value);
    // "" when the key is missing or its value begins with '|'; else the value,
    // cut to maxLength characters when maxLength is not 0.
    std::string GetValue(const std::string& key, size_t maxLength = 0) const;
    static const char* ResultName(int code);

    const CUser& GetUser() const { return m_user; }
    bool IsChanged() const { return m_changed; }

    int32_t m_games = 0;
    int32_t m_wins = 0;
    int32_t m_losses = 0;
    int32_t m_rating = 0;
    int32_t m_ltime = 0;
    int32_t m_highRating = 0;
    double m_factor = 0;
    int m_lastGameResult = 0;

private:
    int32_t GetNumber(const std::string& key) const;

    CUser m_user;
    bool m_changed = false;
};

// "Name: %s\nLast IP: %s\nID: %ld\n", then "key: value\n" for every record
// of the account stream that the record carries, for the diagnostic log.
void DescribeTrackerUser(const CTrackerUser& record, std::string& out);
