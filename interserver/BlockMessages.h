// The messages that carry many records in one compressed block: the login
// cycle that this server uploads once the main server has accepted its
// start-up, and the readers of the database update, the network ladder
// ranking and the login cycle of the other servers. InstallBlockMessages
// connects them (and the network ladder rank of the users) to the link;
// RemoveBlockMessages takes them back.
//
// Promises: the upload holds local users only, at most 100 a frame and never
// a frame over 32768 bytes (a batch that would pass it is made smaller, and
// an account too large for a frame of its own is left out with a log line);
// nothing is sent when no user is local. A block that fails its checks, or
// whose record count the plain bytes cannot hold, is refused whole with a log
// line; a record that does not read ends its block with a log line, keeping
// the records before it; nothing of it closes the link.
#pragma once
#include <cstddef>

class CMainServerConnection;

// At most this many users go up in one login-cycle frame.
constexpr size_t kLoginCycleBatch = 100;
// A ranking of more names is refused.
constexpr size_t kMaxRankedNames = 200000;

// Uploads every local user to the main server; the number of frames sent.
size_t SendLoginCycle(CMainServerConnection& link);

void InstallBlockMessages();
void RemoveBlockMessages();
