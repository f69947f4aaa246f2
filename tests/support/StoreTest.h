// A fixture for tests that load and save the configuration store: each test
// has a fresh directory whose "velk.reg" is named in VELK_REGISTRY, a reset
// configuration and log, and its log lines captured; all undone after.
#pragma once
#include "tests/support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <string>

class StoreTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The store file's bytes, or nothing when it is missing.
    std::string ReadStore() const;
    // Replaces the store file with the text.
    void WriteStore(const std::string& text) const;

    std::string m_dir;
    std::string m_store;
    LogCapture m_log;
};
