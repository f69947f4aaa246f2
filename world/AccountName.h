// The one rule every account name passes before it reaches storage, whichever
// protocol or command it came from: it keeps names inside the player directory
// and out of the line-based protocols' separators.
#pragma once
#include <cstddef>
#include <string_view>

constexpr size_t kMaxAccountNameLength = 31;

// TRUE for 1 to 31 bytes of printable ASCII (0x21 to 0x7E) without
// / \ : * ? " < > |, not starting with '.'.
bool IsValidAccountName(std::string_view name);
