// The user profile dialog's content without its window: the profile texts, the
// admin switch, the logging switch and the win, loss and disconnect records of
// both products, read from a user and written back to the user of that name
// as it is found when the operator presses OK. On a networked server only a
// user online can be changed; a remote user's copy is never changed here.
#pragma once
#include <array>
#include <cstdint>
#include <string>

class CUser;

// A text field: record key and the most characters the dialog takes.
struct ProfileText {
    const char* key;
    size_t maxLength;
};
inline constexpr std::array<ProfileText, 4> kProfileTexts = {{{"profile\\sex", 10},
                                                              {"profile\\age", 10},
                                                              {"profile\\location", 60},
                                                              {"profile\\description", 256}}};
// The editable record numbers, in the dialog's order: normal and ladder games
// of the first product, then of the second, each wins, losses, disconnects.
inline constexpr std::array<const char*, 12> kProfileRecords = {
    "Record\\Star\\0\\wins", "Record\\Star\\0\\losses", "Record\\Star\\0\\disconnects",
    "Record\\Star\\1\\wins", "Record\\Star\\1\\losses", "Record\\Star\\1\\disconnects",
    "Record\\SEXP\\0\\wins", "Record\\SEXP\\0\\losses", "Record\\SEXP\\0\\disconnects",
    "Record\\SEXP\\1\\wins", "Record\\SEXP\\1\\losses", "Record\\SEXP\\1\\disconnects"};

inline constexpr const char* kUserLoggedOutNotice = "The user logged out. Changes ignored.";
inline constexpr const char* kProfileNotStoredNotice = "The account could not be stored. See the log for the reason.";

struct UserProfile {
    std::string name;
    std::array<std::string, 4> texts;
    // "Admin" (flag 0x04) and "Normal" (none of 0x01, 0x04, 0x08); a user with
    // 0x01 or 0x08 has neither.
    bool admin = false;
    bool normal = false;
    bool logged = false;
    std::array<int32_t, 12> records{};
    int32_t rating = 0;  // shown only
    int32_t rank = 0;    // shown only
};

UserProfile ReadUserProfile(const CUser& user);

// Opens the profile of the user online of that name, else of the stored
// account (from the user database on a networked server, else its file).
// FALSE when there is none.
bool OpenUserProfile(const std::string& name, UserProfile& profile);

// OK: writes the profile to the user online of its name; on a stand-alone
// server an account not online is loaded, changed and saved. Returns the text
// to show ("" for none): the user logged out (networked), or the account
// could not be stored.
std::string ApplyUserProfile(const UserProfile& profile);
