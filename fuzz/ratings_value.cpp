// Arbitrary text as the stored rating statistic "mean;spread;sum": every field
// reads as a finite number and the spread is never negative.
#include "world/Ratings.h"

#include <cmath>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    double mean = 0, spread = 0, sum = 0;
    CRatingTable::ParseValue(std::string(reinterpret_cast<const char*>(data), size), mean, spread, sum);
    if (!std::isfinite(mean) || !std::isfinite(spread) || !std::isfinite(sum) || spread < 0)
        std::abort();
    return 0;
}
