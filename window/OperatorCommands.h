// The operator's commands without their dialogs: each takes what the operator
// chose (a user by name, a text, a number of minutes) and acts on the server,
// returning the text to show when there is one. Users are always named, never
// held: a user who left meanwhile is simply not found.
#pragma once
#include <string>
#include <vector>

class CUser;
class CWineRegistry;

// The dialogs' field limits.
inline constexpr size_t kMaxMessageText = 256;
inline constexpr size_t kMaxHandle = 16;
inline constexpr size_t kMaxPassword = 16;

// The user online of that name (without regard to case), or NULL.
CUser* FindOnlineUser(const std::string& name);

// Closes a local user's connection (its close logs the user out). Remote users
// and users who left are not affected; FALSE then.
bool ThrowOut(const std::string& name);
// Toggles the user's logging; FALSE when the user is not online.
bool ToggleUserLogging(const std::string& name);

// "Message from Serveroperator: %s" as a broadcast event to the user of that
// name. FALSE, with nothing sent, for an empty text or a user who left.
bool SendOperatorMessage(const std::string& name, const std::string& text);
// "Announcement from sysop: %s" to every local user; FALSE for an empty text.
bool SendAnnouncement(const std::string& text);

// The shutdown dialog's countdown: each minute the status text and a
// broadcast to every local user with the minutes that remain; the program
// ends when none remain.
class CShutdownCountdown {
public:
    static constexpr int kMinMinutes = 1;
    static constexpr int kMaxMinutes = 10;
    static constexpr int kTickMilliseconds = 60000;
    // The tests' shortest minute (VELK_SHUTDOWN_MINUTE_MS).
    static constexpr int kMinTickMilliseconds = 100;

    static bool IsValid(int minutes) { return minutes >= kMinMinutes && minutes <= kMaxMinutes; }
    // The grace period as typed: a number of minutes from 1 to 10. Anything
    // else is refused, never brought into the range, with the prompt to show.
    static bool ReadMinutes(const std::string& text, int& minutes, std::string& message);
    // The status text with that many minutes left.
    static std::string StatusTextFor(int minutes);
    // The length of the countdown's minute: kTickMilliseconds, unless
    // VELK_SHUTDOWN_MINUTE_MS (set by the tests only) gives a number of
    // milliseconds from kMinTickMilliseconds to kTickMilliseconds.
    static int TickMilliseconds();
    // Starts with a valid number of minutes: status text and broadcast.
    void Start(int minutes);
    // One minute passed: TRUE when none remain (nothing more is sent);
    // otherwise the status text and the broadcast with the new count.
    bool Tick();

    int Minutes() const { return m_minutes; }
    const std::string& StatusText() const { return m_status; }

private:
    void Announce();

    int m_minutes = 0;
    std::string m_status;
};

// Reset Local Ladder: stamps the reset time, clears and saves both ladders and
// the local users' ladder records. Returns the text to show.
std::string ResetLocalLadderNow();

// Register Server: keeps a backup of the game client's server list (once) and
// puts this server's address in its place. Unregister Server puts the backup
// back. Both return the text to show, a failure to write included.
std::string RegisterServer(CWineRegistry& registry, const std::string& ownAddress);
std::string UnregisterServer(CWineRegistry& registry);

// Create Player. The password is lower-cased before it is hashed, as the game
// clients do; the answer is Created only once the account is stored.
enum class CreatePlayerResult { Created, Exists, InvalidName, NotStored };
CreatePlayerResult CreatePlayer(const std::string& name, const std::string& password, bool logUser);
// The message box for a result other than Created.
const char* CreatePlayerMessage(CreatePlayerResult result);

// The names that Edit Player offers: the user database's names on a networked
// server, else the account files of the player directory; sorted.
std::vector<std::string> EditablePlayerNames();
