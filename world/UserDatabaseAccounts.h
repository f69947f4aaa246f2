// The user database as the server starts and stops it, and as account storage
// uses it: start-up creates theUserDatabase on the data directory, finishes an
// interrupted compaction, compacts it when "Compact" is set and otherwise
// builds its name index, and hands account storage its database side, which
// storage uses while "Publish Server" is on.
#pragma once

class CProgressControl;

// Creates theUserDatabase; progress may be NULL.
void OpenUserDatabase(CProgressControl* progress);
// Takes the database side from account storage and deletes theUserDatabase.
void CloseUserDatabase();
