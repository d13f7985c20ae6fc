#pragma once
// Runs brindle-sim as its own process, the way a user or a script does, and collects what it
// printed and how it exited; the tests' one bounded child-process helper underneath, so a run that
// hangs is killed and reaped.
#include <string>
#include <utility>
#include <vector>

#include "tests/common/child_process.h"

namespace brindle::cli_test {

struct ToolResult {
    int status = -1;  // exit status, or 128 + signal if it was killed
    std::string out;
    std::string err;
};

inline std::vector<std::string> tool_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BRINDLE_SIM};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs the tool with `args` in directory `cwd` (empty: the test's own) and waits for it.
inline ToolResult run_tool(const std::vector<std::string>& args, const std::string& cwd = {}) {
    test::ChildProcess p(tool_argv(args), {.cwd = cwd});
    p.wait_exit();
    return {p.status(), p.out(), p.err()};
}

// A tool process still running, for tests that talk to it while it runs.
class RunningTool {
public:
    explicit RunningTool(const std::vector<std::string>& args) : p_(tool_argv(args)) {}

    // Reads standard error until a line starting with `prefix` arrives (returning the rest of that
    // line), or until the tool closes it or its time runs out (returning empty).
    std::string wait_for_err_line(const std::string& prefix) {
        return p_.wait_for_err_line(prefix, p_.lifetime_left());
    }
    // Reads the remaining output and waits for the exit.
    ToolResult finish() {
        p_.wait_exit();
        return {p_.status(), p_.out(), p_.err()};
    }

private:
    test::ChildProcess p_;
};

}  // namespace brindle::cli_test
