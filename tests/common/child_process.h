#pragma once
// A child process a test starts (brindle-sim, the debugger, an outside tool), with every wait bounded:
// standard input is /dev/null, both outputs are collected, and the child never outlives its time. A
// child that hangs is killed with its whole process group and reaped, and the test fails with what
// it printed instead of waiting for the test runner's timeout.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace brindle::test {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// How long a child may live unless its test says otherwise. Runs of the real image are bounded in
// board time by their own arguments; this is the backstop for a child that hangs regardless.
inline constexpr Clock::duration kChildLifetime = seconds(60);

struct ChildOptions {
    std::string cwd;                            // empty: the test's own directory
    Clock::duration lifetime = kChildLifetime;  // killed once this has passed since the start
};

class ChildProcess {
public:
    // Starts argv[0] (a path) with the other words as its arguments.
    explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {});
    ~ChildProcess();  // kills and reaps the child if it is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard error until a line starting with `prefix` is complete and returns the rest of
    // it; empty when the child closed its output or the time ran out first.
    std::string wait_for_err_line(const std::string& prefix, Clock::duration timeout);
    // Reads until standard output contains `text`; false when the time ran out or output closed.
    bool wait_for_out(const std::string& text, Clock::duration timeout);
    // Waits for the exit, reading all output; false (and the child killed) if the time ran out.
    bool wait_exit(Clock::duration timeout);
    // Waits for the exit for as long as the child may live.
    bool wait_exit() { return wait_exit(lifetime_left()); }
    bool running();
    // Kills the child's process group and reaps it (nothing when it has already exited).
    void kill();

    pid_t pid() const { return pid_; }      // for tests that signal the child
    int status() const { return status_; }  // exit status, or 128 + signal; -1 while running
    // True when the child had to be killed because a wait or its lifetime ran out.
    bool killed() const { return killed_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    Clock::duration lifetime_left() const;

private:
    void pump(int timeout_ms);
    void enforce_lifetime();
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    int status_ = -1;
    bool killed_ = false;
    Clock::time_point deadline_;
    std::string out_, err_;
};

struct ChildResult {
    int status = -1;  // exit status, or 128 + signal
    bool killed = false;
    std::string out, err;
};

// Runs a program to its end (or to the end of its lifetime) and collects what it printed.
ChildResult run_child(std::vector<std::string> argv, ChildOptions options = {});
// The same for a command line of the shell.
inline ChildResult run_shell(const std::string& command, ChildOptions options = {}) {
    return run_child({"/bin/sh", "-c", command}, std::move(options));
}

}  // namespace brindle::test
