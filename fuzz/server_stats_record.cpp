// Arbitrary bytes as a statistics record. A record that loads adds exactly its
// numbers and, stored again, loads into the same figures; one that does not
// load changes nothing.
#include "world/ServerStats.h"

#include <cstdlib>

namespace {

bool SameFigures(const CServerStats& a, const CServerStats& b)
{
    if (a.GetConnections() != b.GetConnections() || a.GetGames() != b.GetGames() ||
        a.GetAdRequests() != b.GetAdRequests() || a.GetUsersOnline() != b.GetUsersOnline() ||
        a.GetCountries().GetCount() != b.GetCountries().GetCount())
        return false;
    std::string key;
    uint32_t count = 0;
    for (auto pos = a.GetCountries().GetStartPosition(); pos;) {
        a.GetCountries().GetNextAssoc(pos, key, count);
        uint32_t other = 0;
        if (!b.GetCountries().Lookup(key, other) || other != count)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CServerStats loaded;
    ArchiveReader in({data, size});
    try {
        loaded.Serialize(in);
    } catch (const ArchiveError&) {
        if (!SameFigures(loaded, CServerStats()))
            std::abort();
        return 0;
    }
    CServerStats copy;
    ArchiveReader second({data, size});
    copy.Serialize(second);
    ArchiveWriter out;
    copy.Serialize(out);
    if (!SameFigures(copy, CServerStats()))
        std::abort();
    ArchiveReader again(out.Bytes());
    copy.Serialize(again);
    if (!again.AtEnd() || !SameFigures(loaded, copy))
        std::abort();
    return 0;
}
