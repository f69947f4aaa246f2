// The stop that the signal handlers call does nothing but signal the stop
// event: no state report (whose failure would be written to syslog, which a
// signal handler must not call). The loop reports the stop once it sees the
// event (see the service run in ServiceEndToEndTest).
#include "service/VelkSvc.h"

#include "tests/support/NetTestSupport.h"
#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

TEST(VelkSvcStop, SignalsTheStopEventAndReportsNothingItself)
{
    const std::string dir = FreshTestDir();
    const std::string path = dir + "/notify";
    int fd = BindNotifySocket(path);
    ASSERT_GE(fd, 0);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    {
        CVelkSvc service;  // a service run: its reports go to the socket
        service.Stop();
    }
    unsetenv("NOTIFY_SOCKET");
    char buffer[128];
    errno = 0;
    EXPECT_LT(recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), 0);
    EXPECT_EQ(errno, EAGAIN) << "a report was sent from the stop";
    close(fd);
    std::filesystem::remove_all(dir);
}
