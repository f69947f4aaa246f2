// Compares list cells of every sort kind from arbitrary texts (the users list
// shows names that clients chose): the first byte picks the kind, the rest is
// the two cells split at the first newline. Each compare must be antisymmetric.
#include "window/ListSort.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t kind = data[0] % (kMaxListSortKind + 2);
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t end = input.find('\n');
    const std::string a = input.substr(0, end);
    const std::string b = end == std::string::npos ? std::string() : input.substr(end + 1);
    int forward = CompareListCells(kind, a, b);
    int backward = CompareListCells(kind, b, a);
    if ((forward > 0) - (forward < 0) != -((backward > 0) - (backward < 0)))
        abort();
    ListDate value;
    ParseListDate(a, value);
    return 0;
}
