// Arbitrary bytes to the account-stream reader. A stream that loads must store
// and load again, and two store-load rounds give the same bytes (one round
// reverses the order of keys that share a bucket, the second restores it).
#include "world/User.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CUser user("Fuzz");
    if (!user.LoadStream({data, size})) {
        if (user.GetName() != "Fuzz" || user.GetStreamVersion() != CUser::kNoStreamVersion)
            std::abort();
        return 0;
    }
    if (user.GetFlags() & USER_SERVER_ADMIN)
        std::abort();
    const std::vector<uint8_t> first = user.StoreStream();
    CUser second;
    if (!second.LoadStream(first))
        std::abort();
    CUser third;
    if (!third.LoadStream(second.StoreStream()) || third.StoreStream() != first)
        std::abort();
    return 0;
}
