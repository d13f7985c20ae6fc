#pragma once
// Runs brindle-sim as its own process, the way a user or a script does, and collects what it
// printed and how it exited.
#include <sys/types.h>

#include <string>
#include <vector>

namespace brindle::cli_test {

struct ToolResult {
    int status = -1;  // exit status, or 128 + signal if it was killed
    std::string out;
    std::string err;
};

// Runs the tool with `args` in directory `cwd` (empty: the test's own) and waits for it.
ToolResult run_tool(const std::vector<std::string>& args, const std::string& cwd = {});

// A tool process still running, for tests that talk to it while it runs.
class RunningTool {
public:
    explicit RunningTool(const std::vector<std::string>& args);
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    // Reads standard error until a line starting with `prefix` arrives (returning the rest of that
    // line), or until the tool closes it (returning empty).
    std::string wait_for_err_line(const std::string& prefix);
    // Reads the remaining output and waits for the exit.
    ToolResult finish();

private:
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
};

}  // namespace brindle::cli_test
