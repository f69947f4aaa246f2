// The installed programs as an operator gets them: `cmake --install` into a
// scratch prefix and `cpack -G DEB` from the build folder.
#include "tests/support/ServerProcess.h"
#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command with its output in out; TRUE when it exited with 0.
bool Shell(const std::string& command, const std::string& out)
{
    return system((command + " > '" + out + "' 2>&1").c_str()) == 0;
}

// The programs this build made, as the install tree names them, sorted.
std::vector<std::string> BuiltPrograms()
{
    std::vector<std::string> programs;
    for (const char* name : {"velk", "velkconnect", "velksvc"})
        if (access((std::string(VELK_BINARY_DIR) + "/" + name).c_str(), X_OK) == 0)
            programs.push_back(std::string("bin/") + name);
    return programs;
}

}  // namespace

TEST(InstallTree, InstalledServiceFindsItsLibraryAndStarts)
{
    std::string dir = FreshTestDir();
    std::string prefix = dir + "/prefix";
    ASSERT_TRUE(Shell("cmake --install '" VELK_BINARY_DIR "' --prefix '" + prefix + "'", dir + "/install.txt"))
        << ReadText(dir + "/install.txt");

    for (const std::string& file : BuiltPrograms())
        EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
    std::vector<std::string> libraries;
    for (const auto& entry : fs::recursive_directory_iterator(prefix + "/lib"))
        if (entry.path().filename() == "libVelkReport.so")
            libraries.push_back(entry.path().string());
    ASSERT_EQ(libraries.size(), 1u);
    EXPECT_EQ(fs::path(libraries[0]).parent_path().filename(), "velk") << libraries[0];

    // The installed program runs from the prefix alone: nothing of the build folder is on its path.
    ServerProcess server;
    server.SetProgram(prefix + "/bin/velksvc");
    server.WriteDefaultConfiguration();
    ASSERT_TRUE(server.Start({"-d"}, {"LD_LIBRARY_PATH="}));
    ASSERT_TRUE(server.WaitForLog("Listening... ")) << server.Output();
    server.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Output();
    fs::remove_all(dir);
}

// The two packages split the programs: velk the server (with the report
// library), velk-desktop the window programs (with a copy of it of their
// own, so that they need nothing of the server). tools/check-package checks
// them whole, lintian included.
TEST(InstallTree, DebianPackagesSplitTheServerFromTheDesktopPrograms)
{
    if (system("command -v cpack >/dev/null && command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps "
               ">/dev/null") != 0)
        GTEST_SKIP() << "cpack, dpkg-deb or dpkg-shlibdeps (dpkg-dev) is missing";
    std::string dir = FreshTestDir();
    ASSERT_TRUE(Shell("cd '" + dir + "' && cpack -G DEB --config '" VELK_BINARY_DIR "/CPackConfig.cmake' -B '" + dir +
                        "/out'",
                    dir + "/cpack.txt"))
        << ReadText(dir + "/cpack.txt");
    std::map<std::string, std::string> packages;  // name: file
    for (const auto& entry : fs::directory_iterator(dir + "/out"))
        if (entry.path().extension() == ".deb")
            packages[entry.path().filename().string().substr(0, entry.path().filename().string().find('_'))] =
                entry.path().string();
    std::vector<std::string> programs = BuiltPrograms();
    bool desktop = std::find(programs.begin(), programs.end(), "bin/velk") != programs.end();
    ASSERT_EQ(packages.size(), desktop ? 2u : 1u) << ReadText(dir + "/cpack.txt");

    struct Expected {
        std::string package;
        std::vector<std::string> elves;  // the programs and libraries it holds
    };
    std::vector<Expected> expected = {{"velk", {"./usr/bin/velksvc", "./usr/lib/velk/libVelkReport.so"}}};
    if (desktop)
        expected.push_back({"velk-desktop", {"./usr/bin/velk", "./usr/bin/velkconnect", "libVelkReport.so"}});
    for (const Expected& e : expected) {
        ASSERT_TRUE(packages.count(e.package)) << e.package;
        ASSERT_TRUE(Shell("dpkg-deb -c '" + packages[e.package] + "' | awk '{print $6}'", dir + "/files.txt"));
        std::string files = ReadText(dir + "/files.txt");
        for (const std::string& elf : e.elves)
            EXPECT_NE(files.find(elf + "\n"), std::string::npos) << e.package << " lacks " << elf << "\n" << files;
        ASSERT_TRUE(Shell("dpkg-deb -f '" + packages[e.package] + "' Package Depends", dir + "/control.txt"));
        std::string control = ReadText(dir + "/control.txt");
        EXPECT_NE(control.find("Package: " + e.package + "\n"), std::string::npos) << control;
        EXPECT_NE(control.find("libc6"), std::string::npos) << "dependencies come from the programs' libraries\n"
                                                            << control;
        if (e.package == "velk-desktop") {
            EXPECT_EQ(control.find(" velk", control.find("Depends:")), std::string::npos)
                << "the desktop needs nothing of the server\n" << control;
        }
    }
    fs::remove_all(dir);
}
