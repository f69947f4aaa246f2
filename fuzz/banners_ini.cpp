// Arbitrary bytes as "banners.ini": a list is read whole or not at all. One
// that does not read says what is wrong; in one that reads, every entry is
// one whole line each for the file name (never empty) and the URL (no line
// end, no NUL inside), there are never more entries than the text has lines,
// and the banner made from each name reads only its name.
#include "world/BannerList.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const auto entries = ParseBannersIni(text, &problem);
    if (!entries) {
        if (problem.empty())
            std::abort();
    } else {
        const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        if (entries->size() > lines)
            std::abort();
        for (const BannerEntry& entry : *entries) {
            if (entry.fileName.empty())
                std::abort();
            for (const std::string* line : {&entry.fileName, &entry.url})
                if (line->find('\n') != std::string::npos || line->find('\0') != std::string::npos)
                    std::abort();
            CBanner banner(entry.fileName, entry.url);
            if (banner.GetBannerId()[3] != 0)
                std::abort();
        }
    }
    CBanner whole(std::string(text), "");
    if (whole.GetBannerId()[3] != 0 || whole.GetShown() != 0)
        std::abort();
    return 0;
}
