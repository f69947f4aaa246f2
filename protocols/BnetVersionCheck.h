// The fixed data of the game clients' version check: the version-check data
// block sent for each known platform, and the answer to a client's version
// check (accepted, or the patch archives it must fetch) with the version text
// the connection keeps for the user.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The payload of the version-check data message (FILETIME of the check archive,
// archive name, check formula) for the platform code "68XI" or "CAMP", compared
// without regard to case; empty for any other platform.
std::vector<uint8_t> BuildVersionCheckData(std::string_view platform);

struct VersionCheckAnswer {
    uint32_t result = 2;               // 1: fetch the named patch archives; 2: version accepted
    std::vector<std::string> strings;  // the strings that follow the result word
    std::string versionText;           // e.g. "SC 1.05", "STAR 1.05"
};

// The answer for a client's platform and product codes (four characters each,
// as sent) and its executable version, whose byte 3 is the major and byte 1 the
// minor number; byte 0 tells the expansion's patches from the original's.
VersionCheckAnswer DecideVersionCheck(std::string_view platform, std::string_view product, uint32_t exeVersion,
                                      bool autoUpdate);
