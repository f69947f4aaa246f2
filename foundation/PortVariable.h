// The ports that environment variables set (VELK_GAME_PORT and the like),
// read in one way. An unset or empty variable keeps the default (a settings
// file line "VELK_GAME_PORT=" means unset); a set one must be a whole number
// from 1 to 65535, or 0 for a port that picks a free one. The start-up refuses
// any other value with a message naming the variable and its value, so
// nothing listens on a port the operator did not mean.
#pragma once
#include <cstdint>
#include <string>

struct PortVariable {
    const char* name;
    uint16_t defaultPort;
    bool zeroPicksFreePort;
};

// The port the variable sets, or its default when unset. FALSE, with the
// message in error, for a value that is no port.
bool ReadPortVariable(const PortVariable& variable, uint16_t& port, std::string& error);

// The port to use: the default for a value that is no port (which the
// start-up has refused already).
uint16_t ConfiguredPort(const PortVariable& variable);
