// A writer killed mid-write: runs a piece of work in a child process that
// kills itself (SIGKILL) at a chosen step of its atomic replaces, so a test can
// look at the files it left and at what it acknowledged before it died.
#pragma once
#include <functional>
#include <string>

struct KilledRun {
    std::string acknowledged;  // every text the work passed to its ack, in order
    bool finished = false;     // the work ran to its end: no step was left to kill at
    bool failed = false;       // the child exited with a status of its own or died otherwise
};

using AckFunction = std::function<void(const std::string& text)>;

// Runs work in a child that is killed at its killAt-th atomic-replace step
// (counting from 1); work calls ack once a change is told it is stored, and
// may _exit with a non-zero status of its own when something it needs fails.
KilledRun RunKilledAtStep(int killAt, const std::function<void(const AckFunction& ack)>& work);
