// A fixture for end-to-end chat tests against the real velksvc: before each
// test a stand-alone server that sends the version-check data at once and has
// no channel flood quota is configured, started and listening; after it, the
// test's game clients are closed and the server is stopped with SIGTERM.
#pragma once
#include "tests/support/BnetTestClient.h"
#include "tests/support/ServerProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Connects the game client of the product to the game port and takes it
// through the version check (executable version 1.9), before its logon.
void ConnectGameClient(BnetTestClient& c, uint16_t port, const char* product = "RATS");

class ChatServerTest : public testing::Test {
protected:

    void SetUp() override;
    void TearDown() override;
    // Settings of the test's own, written after the common ones and before the start.
    virtual void Configure() {}

    // A game client of the product, connected and through the version check,
    // before its logon. The fixture keeps it until the test ends.
    BnetTestClient& NewGameClient(const char* product = "RATS");
    // Creates the account (password "huntertwo") and logs the client on with it.
    static void CreateAndLogOn(BnetTestClient& c, const std::string& name);

    ServerProcess m_server;
    std::vector<std::unique_ptr<BnetTestClient>> m_clients;
    int m_exitStatus = 0;  // the server's wait status once TearDown stopped it
};
