/*
 * SetUp points VELK_REGISTRY at a fresh directory's store and resets configuration and log before
 * capture starts. TearDown stops the capture first, then removes the variable and the directory.
 */
#include "tests/support/StoreTest.h"

#include "foundation/Log.h"
#include "foundation/ServerConfig.h"
#include "tests/support/TestDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

void StoreTest::SetUp()
{
    m_dir = FreshTestDir();
    m_store = m_dir + "/velk.reg";
    setenv("VELK_REGISTRY", m_store.c_str(), 1);
    theConfig.ResetForTest();
    theLog.Reset();
    m_log.Start();
}

void StoreTest::TearDown()
{
    m_log.Stop();
    unsetenv("VELK_REGISTRY");
    std::filesystem::remove_all(m_dir);
}

std::string StoreTest::ReadStore() const
{
    std::ifstream in(m_store, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void StoreTest::WriteStore(const std::string& text) const
{
    // The stream truncates the file, so nothing of the old content remains.
    std::ofstream(m_store, std::ios::binary) << text;
}
