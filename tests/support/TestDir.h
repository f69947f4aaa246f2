// Scratch directories for tests: each test gets one of its own, named after
// its suite, its name and the process, so tests running in parallel never
// share a path.
#pragma once
#include <string>

// Creates the running test's directory under the test temp dir, empty (what an
// earlier run left there is removed), and returns its path. The test removes
// it when done.
std::string FreshTestDir();
