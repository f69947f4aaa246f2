// The fixture of the chat tests: a fresh configuration, no hooks of other
// parts, an empty channel list and a recording world of users online.
#pragma once
#include "foundation/ServerConfig.h"
#include "platform/Clock.h"
#include "tests/support/RecordingUsers.h"
#include "world/Channel.h"
#include "world/ChannelList.h"
#include "world/User.h"
#include "world/UserEvents.h"

#include <gtest/gtest.h>

#include <memory>

class ChatWorldTest : public testing::Test {
protected:
    void SetUp() override
    {
        theConfig.ResetForTest();
        // Without a default channel every name would count as one (no operator).
        theConfig.m_bLocalize = 1;
        theUserHooks = {};
        theChannelHooks = {};
        theChannelListHooks = {};
        theChannelList.Reset();
        world = std::make_unique<RecordingUsers>();
    }
    void TearDown() override
    {
        world.reset();
        theConfig.ResetForTest();
        theUserHooks = {};
        theChannelHooks = {};
        theChannelListHooks = {};
        ClockReset();
    }

    std::unique_ptr<RecordingUsers> world;
};
