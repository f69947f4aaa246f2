// Every test starts with the paths that the programs would otherwise take from
// the machine pointed into a scratch folder of the test process: the
// configuration store, the unit folders and systemctl, the hosts file and the
// program that edits it as root, the Wine prefix. So a test that does not set
// one of them reads and writes nothing of an operator's (the store in
// ~/.config/velk or /var/lib/velk, the units in /etc/systemd/system,
// /etc/hosts, ~/.wine), and a step that would change the system fails instead.
// A test sets its own where it needs one; the folder goes at each test's end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class SystemPathSandbox : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override
    {
        const std::string& dir = Folder();
        setenv("VELK_REGISTRY", (dir + "/velk.reg").c_str(), 1);
        setenv("VELK_UNIT_DIR", (dir + "/units").c_str(), 1);
        setenv("VELK_PACKAGE_UNIT_DIR", (dir + "/packaged-units").c_str(), 1);
        setenv("VELK_SYSTEMCTL", (dir + "/systemctl").c_str(), 1);
        setenv("VELK_HOSTS", (dir + "/hosts").c_str(), 1);
        setenv("VELK_ELEVATE", (dir + "/elevate").c_str(), 1);
        setenv("WINEPREFIX", (dir + "/wine").c_str(), 1);
    }
    void OnTestEnd(const testing::TestInfo&) override { std::filesystem::remove_all(Folder()); }

private:
    static const std::string& Folder()
    {
        static const std::string folder = testing::TempDir() + "velk-sandbox-" + std::to_string(getpid());
        return folder;
    }
};

const bool kInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new SystemPathSandbox);
    return true;
}();

}  // namespace
