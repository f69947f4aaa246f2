// velksvc: the game server without a window. "-d" runs it in the foreground on
// a console until Ctrl+C or SIGTERM; without a switch it runs as a systemd
// service (Type=notify) until SIGTERM. Exit code 0 after a requested stop,
// 1 when the server could not start.
#include "foundation/CrashReporter.h"
#include "platform/Socket.h"
#include "service/VelkSvc.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

CVelkSvc* g_service;
bool g_console;
char g_stoppingText[64];

void OnStopSignal(int)
{
    if (g_console) {
        ssize_t written = write(STDOUT_FILENO, g_stoppingText, strlen(g_stoppingText));
        (void)written;
    }
    g_service->Stop();
}

bool HasSwitch(int argc, char** argv, char letter)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1] == letter)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    CrashReporter::Install();
    SocketStartup();

    g_console = HasSwitch(argc, argv, 'd');
    CVelkSvc service(g_console);
    g_service = &service;
    snprintf(g_stoppingText, sizeof g_stoppingText, "Stopping %s.\n", kServiceDisplayName);

    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (g_console) {
        printf("Debugging %s.\n", kServiceDisplayName);
        fflush(stdout);
    }
    return service.Run() ? 0 : 1;
}
