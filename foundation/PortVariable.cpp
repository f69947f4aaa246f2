/*
 * Turns a port environment variable into a number: ReadPortVariable checks the text digit by digit
 * and builds the refusal message, and ConfiguredPort calls it and falls back to the default when
 * it fails.
 */
#include "foundation/PortVariable.h"

#include <cstdlib>

bool ReadPortVariable(const PortVariable& variable, uint16_t& port, std::string& error)
{
    port = variable.defaultPort;
    const char* text = getenv(variable.name);
    if (!text || !*text)
        return true;
    const uint32_t lowest = variable.zeroPicksFreePort ? 0 : 1;
    uint32_t value = 0;
    bool valid = true;
    for (const char* p = text; *p && valid; ++p) {
        valid = *p >= '0' && *p <= '9';
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        // Checking after each digit keeps value at most 655359, so it never overflows; "70000"
        // stops the loop at its fifth digit, and "8a" at the letter.
        valid = valid && value <= 0xFFFF;
    }
    if (valid && value >= lowest) {
        port = static_cast<uint16_t>(value);
        return true;
    }
    error = std::string(variable.name) + " is set to \"" + text + "\", which is no port: a whole number from " +
            (variable.zeroPicksFreePort ? "0 (any free port)" : "1") + " to 65535 is needed, or leave it unset for " +
            std::to_string(variable.defaultPort) + ".";
    return false;
}

uint16_t ConfiguredPort(const PortVariable& variable)
{
    uint16_t port = 0;
    std::string error;
    return ReadPortVariable(variable, port, error) ? port : variable.defaultPort;
}
