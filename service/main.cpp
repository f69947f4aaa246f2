// velksvc: the game server without a window. "-d" runs it in the foreground on
// a console until Ctrl+C, SIGTERM or SIGHUP (the terminal closed); without a
// switch it runs as a systemd service (Type=notify) until SIGTERM or SIGINT,
// logging and ignoring SIGHUP; -i, -u, -s and -e install, remove, start and
// stop that service; -t checks its configuration without starting. Every
// stop saves what is online and rotates the log.
// Exit code 0 when the chosen action or run succeeded, 1 when it failed.
#include "foundation/CrashReporter.h"
#include "platform/Socket.h"
#include "service/VelkSvc.h"

int main(int argc, char** argv)
{
    CrashReporter::Install();
    SocketStartup();
    CVelkSvc service;
    return service.HandleCommandLine(argc, argv) ? 0 : 1;
}
