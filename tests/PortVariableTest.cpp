// The port variables: unset or empty keeps the default; a value that is no
// whole number from 1 (0 where it picks a free port) to 65535 is refused
// with the variable and the value named, and the start-up stops on it.
#include "foundation/PortVariable.h"
#include "interserver/MainServerConnection.h"
#include "protocols/GameListener.h"
#include "protocols/WestwoodListener.h"
#include "protocols/WestwoodRegister.h"
#include "protocols/WestwoodServerList.h"
#include "service/ServerParts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr PortVariable kTestPort{"VELK_TEST_PORT", 6112, false};
constexpr PortVariable kTestFreePort{"VELK_TEST_FREE_PORT", 4000, true};

void SetOrUnset(const char* name, const std::optional<std::string>& value)
{
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

TEST(PortVariable, OnlyAWholeNumberInRangeIsAPort)
{
    struct Case {
        std::optional<std::string> value;  // nullopt: unset
        bool zeroPicksFreePort;
        std::optional<uint16_t> port;  // nullopt: refused
    } cases[] = {
        {std::nullopt, false, 6112},
        {"", false, 6112},  // "VELK_GAME_PORT=" in a settings file
        {"16112", false, 16112},
        {"1", false, 1},
        {"65535", false, 65535},
        {"006112", false, 6112},
        {"0", false, std::nullopt},
        {"0", true, 0},
        {"65536", true, std::nullopt},
        {"70000", false, std::nullopt},
        {"99999999999999999999", false, std::nullopt},
        {"-1", true, std::nullopt},
        {"23213x", false, std::nullopt},
        {"23213 # game port", false, std::nullopt},  // systemd keeps a comment as part of the value
        {" 6112", false, std::nullopt},
        {"+6112", false, std::nullopt},
        {"0x17e8", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const PortVariable& variable = c.zeroPicksFreePort ? kTestFreePort : kTestPort;
        SetOrUnset(variable.name, c.value);
        const std::string shown = c.value ? "\"" + *c.value + "\"" : "unset";
        uint16_t port = 1234;
        std::string error;
        EXPECT_EQ(ReadPortVariable(variable, port, error), c.port.has_value()) << shown;
        if (c.port) {
            EXPECT_EQ(port, *c.port) << shown;
            EXPECT_EQ(error, "") << shown;
        } else {
            EXPECT_EQ(error, std::string(variable.name) + " is set to " + shown + ", which is no port: a whole number from " +
                                 (c.zeroPicksFreePort ? "0 (any free port)" : "1") + " to 65535 is needed, or leave it "
                                 "unset for " + std::to_string(variable.defaultPort) + ".")
                << shown;
            EXPECT_EQ(ConfiguredPort(variable), variable.defaultPort) << shown;
        }
        unsetenv(variable.name);
    }
}

TEST(PortVariable, TheStartUpChecksEveryPortVariable)
{
    // Where 0 picks a free port (the Westwood services; the tests' own
    // servers use it) it stays valid.
    const struct {
        const PortVariable* variable;
        bool zeroValid;
    } variables[] = {{&kGamePortVariable, false},
                     {&kChatPortVariable, true},
                     {&kServerListPortVariable, true},
                     {&kRegisterPortVariable, true},
                     {&kMainServerPortVariable, false}};
    std::string error;
    for (const auto& v : variables)
        unsetenv(v.variable->name);
    EXPECT_TRUE(CheckPortVariables(error)) << error;
    for (const auto& v : variables) {
        setenv(v.variable->name, "70000", 1);
        error.clear();
        EXPECT_FALSE(CheckPortVariables(error)) << v.variable->name;
        EXPECT_EQ(error.rfind(std::string(v.variable->name) + " is set to \"70000\"", 0), 0u) << error;
        setenv(v.variable->name, "0", 1);
        EXPECT_EQ(CheckPortVariables(error), v.zeroValid) << v.variable->name;
        unsetenv(v.variable->name);
    }
}

}  // namespace
