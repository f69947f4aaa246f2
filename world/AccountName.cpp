/*
 * Checks an account name's length, characters and first byte.
 */
#include "world/AccountName.h"

bool IsValidAccountName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxAccountNameLength || name.front() == '.')
        return false;
    for (char c : name) {
        if (c < 0x21 || c > 0x7E)
            return false;
        // Any of the nine listed bytes fails, wherever it appears.
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}
