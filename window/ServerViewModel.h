// The server view's decisions without its window: the columns of a user's row,
// which users the tree's selection lets into the list, the status line, the
// view's start lines, the log pane's 49 lines, and the 1-second timer's
// schedule of the housekeeping and the day-change check.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

class CUser;

// The users list's columns: heading and width in pixels.
struct UserColumn {
    const char* heading;
    int width;
};
inline constexpr std::array<UserColumn, 5> kUserColumns = {
    {{"Username", 160}, {"Version", 90}, {"Channel/Game", 160}, {"Latency", 90}, {"Remote", 20}}};

// The user's row: name, version, place, latency, "Y" for a remote user.
std::array<std::string, 5> UserRowTexts(const CUser& user);

// The tree's nodes carry their kind: 0 the Users root, 1 the Channels root and
// every channel, 2 the Games root and every game.
enum TreeNodeKind : uint32_t { kNodeUsers = 0, kNodeChannel = 1, kNodeGame = 2 };

// Which users the list shows: everyone (kind 0), or those whose channel
// (kind 1) or game (kind 2) is named by the text, without regard to case.
class CUserFilter {
public:
    // A node with children that is not the Users root (a Channels or Games
    // root with entries) cannot be selected.
    static bool CanSelect(uint32_t kind, bool hasChildren) { return kind == kNodeUsers || !hasChildren; }

    void Select(uint32_t kind, const std::string& text);
    bool Shows(const CUser& user) const;

private:
    uint32_t m_kind = kNodeUsers;
    std::string m_text;
};

// "%4d Users (%4d Local) | ..." over the users, channels, games and the
// main-server connection's traffic; FALSE (and no text) without a main-server
// connection.
bool FormatStatusLine(std::string& text);

// The lines the view shows when it starts: product, version, own address and
// the network's main server (or that the network is off).
std::vector<std::string> ViewStartLines();

// The log pane's lines: at most 49, the oldest dropped first, and the length
// of the longest line ever added (the pane's width never shrinks).
class CLogLines {
public:
    static constexpr size_t kMaxLines = 49;

    // Appends the line; returns how many of the oldest lines were dropped.
    size_t Add(const std::string& line);
    void Clear() { m_lines.clear(); }

    const std::deque<std::string>& Lines() const { return m_lines; }
    size_t Longest() const { return m_longest; }

private:
    std::deque<std::string> m_lines;
    size_t m_longest = 0;
};

// The view's 1-second timer. The housekeeping is due when its time is strictly
// earlier than now: first more than 900 seconds after the view was made, then
// more than 180 seconds after the previous run (about every 181 seconds at one
// tick a second). The day changes when the local day of the month differs
// from that of the last check.
class CViewTimer {
public:
    static constexpr time_t kFirstHousekeeping = 900;
    static constexpr time_t kHousekeepingInterval = 180;

    explicit CViewTimer(time_t now) : m_next(now + kFirstHousekeeping), m_dayMarker(now) {}

    struct Tick {
        bool housekeeping = false;
        bool dayChanged = false;
    };
    // One tick: runs the housekeeping when due (RunViewHousekeeping).
    Tick OnTick(time_t now);

private:
    time_t m_next;
    time_t m_dayMarker;
};

// The window build's housekeeping, in its order: purge empty games, save
// changed accounts, time-outs, save the local ladders, the UDP heartbeat, and
// a new main-server connection when publishing and the link is not online.
void RunViewHousekeeping();
