// Arbitrary bytes to the five interserver record readers. A record that loads
// must store, load again and store to the same bytes; a user record's
// diagnostic dump reads its account stream too.
#include "interserver/LadderUser.h"
#include "records/ChannelEvent.h"
#include "records/ServerData.h"
#include "records/ServerEvent.h"
#include "records/TrackerGame.h"
#include "records/TrackerUser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

template <typename Record>
void CheckRoundTrip(const uint8_t* data, size_t size)
{
    Record record;
    ArchiveReader ar({data, size});
    if (!record.Load(ar))
        return;
    ArchiveWriter first;
    record.Store(first);
    Record again;
    ArchiveReader reread(first.Bytes());
    if (!again.Load(reread))
        std::abort();
    ArchiveWriter second;
    again.Store(second);
    if (second.Bytes() != first.Bytes())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckRoundTrip<CTrackerUser>(data, size);
    CheckRoundTrip<CServerData>(data, size);
    CheckRoundTrip<CChannelEvent>(data, size);
    CheckRoundTrip<CTrackerGame>(data, size);
    CheckRoundTrip<CServerEvent>(data, size);

    CTrackerUser user;
    ArchiveReader ar({data, size});
    user.Load(ar);
    std::string text;
    DescribeTrackerUser(user, text);
    return 0;
}
