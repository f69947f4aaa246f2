// The user database with N accounts (default 20000; the first argument
// overrides it) in a temporary directory: adds, lookups by name, updates,
// the index build and an in-place compaction. Each record carries a real
// account stream. Prints the time per operation and the files' sizes.
#include "records/TrackerUser.h"
#include "world/User.h"
#include "world/UserDatabase.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Uses the steady clock, so changes to the system clock do not distort the timings.
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Report(const char* what, size_t count, std::chrono::steady_clock::time_point since)
{
    double s = Seconds(since);
    // Time per operation is s * 1e6 / count, so 0.5 s over 20000 gives 25 us; a count of zero
    // prints 0 instead of dividing by zero.
    std::printf("%-22s %8zu in %7.3f s  %9.2f us each\n", what, count, s, count ? s * 1e6 / double(count) : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    // The third argument 1 overwrites any VELK_REGISTRY inherited from the environment with a path
    // that does not exist.
    setenv("VELK_REGISTRY", "/nonexistent/velk.reg", 1);
    // A non-numeric argument gives 0, and then every loop body is skipped, so the modulo by count
    // never runs.
    const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a
    // literal.
    char pattern[] = "/tmp/bench_userdb_XXXXXX";
    // Each failing step exits with its own code, from 1 to 5.
    if (!mkdtemp(pattern))
        return 1;
    const std::string dir = pattern;

    std::vector<std::string> names;
    std::vector<CTrackerUser> records;
    // Names and records are built before any timing, so the timed loops measure only the database.
    for (size_t i = 0; i < count; ++i) {
        names.push_back("Player" + std::to_string(i));
        CUser user(names.back());
        user.SetRecord("Record\\Star\\0\\wins", std::to_string(i % 97));
        user.SetRecord("profile\\location", "Somewhere far away");
        CTrackerUser record;
        user.ToTrackerUser(record);
        records.push_back(std::move(record));
    }

    CUserDatabase db(dir);
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i)
        if (!db.AddUser(names[i], records[i]))
            return 2;
    Report("AddUser", count, start);

    start = std::chrono::steady_clock::now();
    CTrackerUser loaded;
    for (size_t i = 0; i < count; ++i)
        if (!db.FindUser(names[(i * 7919) % count], &loaded) || !loaded.IsValid())
            return 3;
    Report("FindUser (with record)", count, start);

    start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i)
        if (!db.UpdateUser(names[(i * 104729) % count], records[(i * 104729) % count]))
            return 4;
    Report("UpdateUser", count, start);

    start = std::chrono::steady_clock::now();
    db.BuildIndex(nullptr);
    Report("BuildIndex (entries)", count, start);

    // std::filesystem::file_size throws if either file is missing.
    std::printf("files before compaction: index %ju bytes, data %ju bytes\n",
                static_cast<uintmax_t>(std::filesystem::file_size(dir + "/userdb.idx")),
                static_cast<uintmax_t>(std::filesystem::file_size(dir + "/userdb.dat")));
    start = std::chrono::steady_clock::now();
    if (!db.Compact(nullptr))
        return 5;
    Report("Compact (entries)", count, start);
    std::printf("files after compaction:  index %ju bytes, data %ju bytes\n",
                static_cast<uintmax_t>(std::filesystem::file_size(dir + "/userdb.idx")),
                static_cast<uintmax_t>(std::filesystem::file_size(dir + "/userdb.dat")));

    std::filesystem::remove_all(dir);
    return 0;
}
