/*
 * Forks a child that runs the work while an atomic-write observer counts steps and raises SIGKILL
 * at the chosen one. The parent collects the acknowledgements piped from the child, then reads its
 * wait status.
 */
#include "tests/support/KilledWriter.h"

#include "platform/Files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

int g_killAt = 0;
int g_step = 0;

// Steps count from 1, so with killAt 0 the count never matches and the work runs to its end.
void KillAtStep(AtomicWriteStep, const std::string&)
{
    if (++g_step == g_killAt)
        raise(SIGKILL);
}

}  // namespace

KilledRun RunKilledAtStep(int killAt, const std::function<void(const AckFunction& ack)>& work)
{
    KilledRun run;
    int acks[2];
    if (pipe(acks) != 0) {
        run.failed = true;
        return run;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(acks[0]);
        close(acks[1]);
        run.failed = true;
        return run;
    }
    if (child == 0) {
        close(acks[0]);
        const AckFunction ack = [fd = acks[1]](const std::string& text) {
            if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                _exit(3);
        };
        g_killAt = killAt;
        g_step = 0;
        SetAtomicWriteObserver(KillAtStep);
        work(ack);
        _exit(0);
    }
    // The parent closes its write end so that read returns 0 once the child's end closes at exit.
    close(acks[1]);
    char buffer[256];
    for (ssize_t n; (n = read(acks[0], buffer, sizeof buffer)) > 0;)
        run.acknowledged.append(buffer, static_cast<size_t>(n));
    close(acks[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        run.failed = true;
        return run;
    }
    run.finished = WIFEXITED(status);
    // Exit 0 gives finished and not failed, and exit 3 from a failed ack write gives finished and
    // failed. SIGKILL gives neither, and any other signal gives failed.
    run.failed = run.finished ? WEXITSTATUS(status) != 0 : !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL;
    return run;
}
