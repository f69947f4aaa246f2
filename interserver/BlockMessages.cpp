/*
 * Packs this server's local users into compressed login-cycle frames for the main server, and
 * unpacks the three block messages that come back. Each reader passes its payload through
 * ReadBlock, which decodes it and bounds the stated record count, then reads records from the
 * plain bytes in order. SendLoginCycle serialises each local user once into a StoredRecord and
 * rebuilds batch payloads from those bytes while shrinking a batch to fit a frame. The readers are
 * reached only through the hooks that InstallBlockMessages sets and RemoveBlockMessages clears.
 */
#include "interserver/BlockMessages.h"

#include "foundation/Log.h"
#include "interserver/CompressedBlock.h"
#include "interserver/MainServerConnection.h"
#include "interserver/NetworkAccounts.h"
#include "platform/Archive.h"
#include "records/TrackerUser.h"
#include "world/NetworkLadder.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// The smallest user record: empty name, address and stream.
constexpr size_t kMinUserRecordSize = 1 + 1 + kPasswordHashSize + 2 + 4;
// Names shorter than this are not taken from a database update.
constexpr size_t kShortName = 3;

// One local user's serialised record, kept with its name so that a record left out of every frame
// can be named in the log.
struct StoredRecord {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The login-cycle payload of the records [first, first + count).
std::vector<uint8_t> BatchPayload(const std::vector<StoredRecord>& records, size_t first, size_t count)
{
    std::vector<uint8_t> plain;
    for (size_t i = first; i < first + count; ++i)
        plain.insert(plain.end(), records[i].bytes.begin(), records[i].bytes.end());
    // The count is records, not bytes; an empty result means zlib failed, which SendLoginCycle
    // treats like a batch that is too large.
    return EncodeCompressedBlock(plain, static_cast<uint32_t>(count));
}

// The block of the payload, checked; FALSE, with a log line naming what, when
// it is refused. minRecordSize bounds the record count by the plain bytes.
bool ReadBlock(const char* what, std::span<const uint8_t> payload, size_t minRecordSize, CompressedBlock& block)
{
    std::string error;
    if (!DecodeCompressedBlock(payload, block, error)) {
        WriteLog(LOG_ERROR, "%s from the mainserver refused: %s", what, error.c_str());
        return false;
    }
    // Dividing the plain size instead of multiplying the count cannot overflow: with records of at
    // least 30 bytes, 100 plain bytes allow 3 records, so a stated 4 is refused before any record
    // is read. A zero minRecordSize skips the check.
    if (minRecordSize && block.count > block.plain.size() / minRecordSize) {
        WriteLog(LOG_ERROR, "%s from the mainserver refused: %u records cannot be in %zu bytes", what, block.count,
                 block.plain.size());
        return false;
    }
    return true;
}

void OnDatabaseUpdate(std::span<const uint8_t> payload)
{
    CompressedBlock block;
    if (!ReadBlock("Database update", payload, kMinUserRecordSize, block))
        return;
    ArchiveReader in(block.plain);
    // Each record starts where the last one ended, so after a failed load the rest cannot be found
    // and the loop stops; a record whose account does not read has already been passed and is
    // skipped.
    for (uint32_t i = 0; i < block.count; ++i) {
        CTrackerUser record;
        if (!record.Load(in)) {
            WriteLog(LOG_ERROR, "Database update: record %u of %u does not read; the rest is dropped", i + 1,
                     block.count);
            break;
        }
        CUser account;
        if (!AccountFromRecord(record, account)) {
            WriteLog(LOG_ERROR, "Database update: the account of %s does not read; skipped", record.m_name.c_str());
            continue;
        }
        if (account.GetName().size() < kShortName)
            continue;
        KeepKnownPassword(account);
        StoreNetworkAccount(account, record);
        ReloadOnlineUser(account);
    }
    // Runs for every accepted block, also when a bad record ended the loop early.
    StampDatabaseUpdate();
}

void OnLadderRanking(std::span<const uint8_t> payload)
{
    CompressedBlock block;
    // No minimum record size: this count is the first value inside the plain bytes, not the block
    // head, and it is bounded just below.
    if (!ReadBlock("Ladder ranking", payload, 0, block))
        return;
    ArchiveReader in(block.plain);
    const uint32_t count = in.ReadCount(1);
    // Checked before reserve, so a stated count cannot force a huge allocation.
    if (count > kMaxRankedNames) {
        WriteLog(LOG_ERROR, "Ladder ranking from the mainserver refused: %u names, more than %zu", count,
                 kMaxRankedNames);
        return;
    }
    std::vector<std::string> names;
    names.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        names.push_back(in.ReadString());
    theNetworkLadder.Replace(std::move(names));
    WriteLog(LOG_INFO, "Received Ladderranking.");
}

void OnLoginCycle(std::span<const uint8_t> payload)
{
    // A block without bytes is an empty cycle.
    if (StatesNoBytes(payload))
        return;
    CompressedBlock block;
    if (!ReadBlock("Login cycle", payload, kMinUserRecordSize, block))
        return;
    ArchiveReader in(block.plain);
    for (uint32_t i = 0; i < block.count; ++i) {
        CTrackerUser record;
        if (!record.Load(in)) {
            WriteLog(LOG_ERROR, "Got invalid user in login. Skiping");
            break;
        }
        // The user goes to the user list only at the end, so one that is skipped is freed here.
        auto user = std::make_unique<CUser>(record.m_name);
        if (!AccountFromRecord(record, *user)) {
            WriteLog(LOG_ERROR, "Login cycle: the account of %s does not read; skipped", record.m_name.c_str());
            continue;
        }
        KeepKnownPassword(*user);
        StoreNetworkAccount(*user, record);
        WriteLog(LOG_INFO, "Login of %s at %s", user->GetName().c_str(), record.m_lastAddress.c_str());
        // This server's own user: only the database takes it; the others of the batch still come.
        if (IsOwnAddress(record.m_lastAddress)) {
            WriteLog(LOG_INFO, "Ignored!");
            continue;
        }
        theUserList.AddRemoteUser(std::move(user), record.m_lastAddress);
    }
    WriteLog(LOG_ERROR, "Logincycle. Added %d users", static_cast<int>(block.count));
}

}  // namespace

size_t SendLoginCycle(CMainServerConnection& link)
{
    // The record of each local user: name and account stream; no address,
    // hash or ID (the main server knows whose users they are).
    std::vector<StoredRecord> records;
    for (size_t i = 0; i < theUserList.GetCount(); ++i) {
        const CUser* user = theUserList.GetUser(i);
        if (user->IsRemote())
            continue;
        CTrackerUser record;
        user->ToTrackerUser(record);
        ArchiveWriter out;
        // Each user is serialised once; shrinking a batch only joins and recompresses these bytes
        // again.
        record.Store(out);
        records.push_back({user->GetName(), out.Take()});
    }
    size_t frames = 0;
    for (size_t first = 0; first < records.size();) {
        size_t count = std::min(kLoginCycleBatch, records.size() - first);
        std::vector<uint8_t> payload = BatchPayload(records, first, count);
        // A batch that does not fit one frame is made smaller until it does.
        while (count > 1 && (payload.empty() || payload.size() > kMaxFramePayload)) {
            // The next count is scaled by the overshoot: with a 32768-byte limit, 100 records
            // making 40000 bytes give 100 * 32768 / 40000 = 81. A failed compression halves the
            // count instead, and count - 1 makes each pass smaller, so the loop ends by one
            // record.
            const size_t share = payload.empty() ? count / 2 : count * kMaxFramePayload / payload.size();
            count = std::max<size_t>(1, std::min(count - 1, share));
            payload = BatchPayload(records, first, count);
        }
        // Only a single record can reach this test and still fail, since the loop above stops
        // shrinking at one; it is logged and skipped as first moves past it.
        if (payload.empty() || payload.size() > kMaxFramePayload) {
            WriteLog(LOG_ERROR, "The account of %s does not fit a login cycle frame and was not sent",
                     records[first].name.c_str());
        } else {
            // A failed send ends the upload; the result counts the frames already sent.
            if (!link.SendFrame(MSG_LOGIN_CYCLE, payload))
                break;
            ++frames;
        }
        first += count;
    }
    return frames;
}

void InstallBlockMessages()
{
    theMainServerHooks.databaseUpdate = OnDatabaseUpdate;
    theMainServerHooks.ladderRanking = OnLadderRanking;
    theMainServerHooks.loginCycle = OnLoginCycle;
    // Answered from theNetworkLadder, which OnLadderRanking replaces whole.
    theUserHooks.networkLadderPosition = [](const std::string& name) { return theNetworkLadder.GetPosition(name); };
}

void RemoveBlockMessages()
{
    theMainServerHooks.databaseUpdate = nullptr;
    theMainServerHooks.ladderRanking = nullptr;
    theMainServerHooks.loginCycle = nullptr;
    theUserHooks.networkLadderPosition = nullptr;
}
