/*
 * Checks IsValidAccountName against a table. Names of 1 to 31 bytes with the listed punctuation
 * pass. These fail: empty names, longer names, leading dots, path or drive separators, wildcards,
 * quotes, angle brackets, pipes, whitespace, control bytes, DEL and bytes above 127.
 */
#include "world/AccountName.h"

#include <gtest/gtest.h>

#include <string>

TEST(AccountName, Rule)
{
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"Bob", true},
        {"a", true},
        {std::string(31, 'x'), true},
        {"[Clan]Name_1.2-x~", true},
        {"!#$%&'()+,;=@^`{}", true},
        {"x.", true},
        {"", false},
        {std::string(32, 'x'), false},
        {std::string(40, 'x'), false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"../x", false},
        {"a/b", false},
        {"a\\b", false},
        {"c:", false},
        {"a*", false},
        {"a?", false},
        {"a\"b", false},
        {"<a>", false},
        {"a|b", false},
        {"a b", false},
        {"a\tb", false},
        {"a\r\nb", false},
        {std::string("a\0b", 3), false},
        {"a\x7F", false},
        {"\xE4rger", false},
    };
    // The name is streamed into the failure message so a failing row shows which case broke.
    for (const auto& c : cases)
        EXPECT_EQ(IsValidAccountName(c.name), c.valid) << '"' << c.name << '"';
}
