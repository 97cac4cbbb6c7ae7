// Running an outside program: no shell, its output captured through pipes,
// ended with SIGKILL (with everything it started) when it runs too long.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vantry {

struct ProcessResult {
    int exit_code = -1;  // -1 when it ended by a signal or was killed
    bool timed_out = false;
    std::string out, err;
};

// Runs `argv[0]` (a path) with the arguments `argv` and the environment `env`
// ("NAME=value" entries), its standard input empty. Waits at most `timeout`;
// then the program and its children are killed and `timed_out` is set.
// Throws std::system_error when the program cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::chrono::milliseconds timeout);

// This process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace vantry
