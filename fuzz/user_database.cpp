// Arbitrary user database files: the first two bytes give the length of the
// index, the rest of the input after it is the data file. Every operation must
// cope: index build, lookups and updates of the names the index holds, and a
// compaction, after which every entry found must load a valid record.
#include "records/TrackerUser.h"
#include "world/UserDatabase.h"
#include "world/UserDatabaseFile.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Made once; removed at exit. A plain buffer, so it outlives every exit handler.
char g_scratch[] = "/tmp/fuzz_user_database_XXXXXX";

std::string ScratchDir()
{
    static bool made = [] {
        if (!mkdtemp(g_scratch))
            std::abort();
        std::atexit([] { std::filesystem::remove_all(g_scratch); });
        return true;
    }();
    (void)made;
    return g_scratch;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string dir = ScratchDir();
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        std::filesystem::remove_all(entry.path());
    size_t indexSize = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    WriteFile(dir + "/userdb.idx", data + 2, indexSize);
    WriteFile(dir + "/userdb.dat", data + 2 + indexSize, size - 2 - indexSize);

    CUserDatabase db(dir);
    db.BuildIndex(nullptr);
    std::vector<std::string> names;
    for (size_t at = 0; at + UserIndexEntry::kSize <= indexSize; at += UserIndexEntry::kSize)
        names.emplace_back(UserIndexEntry::Decode(data + 2 + at).Name());
    for (const std::string& name : names) {
        CTrackerUser record;
        db.FindUser(name, &record);
    }
    if (!names.empty()) {
        CTrackerUser update(names.front(), "1.2.3.4");
        update.m_userStream = {1, 2, 3};
        db.UpdateUser(names.front(), update);
        db.AddUser("FuzzNew", update);
    }
    if (!db.Compact(nullptr))
        return 0;
    for (const std::string& name : names) {
        CTrackerUser record;
        if (db.FindUser(name, &record) && !record.IsValid())
            std::abort();
    }
    return 0;
}
