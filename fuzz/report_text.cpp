// Fills a template from arbitrary bytes with arbitrary player records: the
// fields are read within their sizes, and every line of the result ends in CR LF.
#include "report/ReportText.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    uint32_t flags;
    memcpy(&flags, data, 4);
    int32_t start;
    memcpy(&start, data + 4, 4);
    uint32_t count = data[8] % 9;
    data += 9;
    size -= 9;
    std::vector<ReportPlayer> players(count);
    for (ReportPlayer& p : players) {
        size_t n = std::min(size, sizeof p);
        memcpy(&p, data, n);  // arbitrary bytes: no terminators promised
        data += n;
        size -= n;
    }
    std::string_view reportTemplate(reinterpret_cast<const char*>(data), size);
    std::string text = FillReportTemplate(reportTemplate, flags, start, start + 1000, players.data(), count, "map");
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            abort();
    return 0;
}
