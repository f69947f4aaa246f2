// Running another program and waiting for it, with what it printed.
#pragma once
#include <string>
#include <vector>

struct ProgramResult {
    bool started = false;  // FALSE: it could not be run (output holds why)
    int exitCode = -1;     // its exit code; -1 when it ended by a signal
    std::string output;    // its standard output and error, the first 64 KiB
};

// Runs argv (argv[0] looked up in PATH) with this process's environment.
ProgramResult RunProgram(const std::vector<std::string>& argv);

// The last line of text that is not blank, without its line end.
std::string LastLine(const std::string& text);
