#pragma once
// A child process for the debugger suites (the board tool, the debugger), with every wait bounded
// by a deadline: a test that goes wrong fails with what the process printed, it never hangs.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace brindle::gdb_test {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

class Process {
public:
    // Starts argv[0] with the arguments; standard input is /dev/null, the outputs are collected.
    explicit Process(std::vector<std::string> argv);
    ~Process();  // kills the process if it is still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Reads standard error until a line starting with `prefix` is complete and returns the rest of
    // it; empty when the process closed its output or the time ran out first.
    std::string wait_for_err_line(const std::string& prefix, Clock::duration timeout);
    // Reads until standard output contains `text`; false when the time ran out or output closed.
    bool wait_for_out(const std::string& text, Clock::duration timeout);
    // Waits for the exit, reading all output; false (and the process killed) if the time ran out.
    bool wait_exit(Clock::duration timeout);
    bool running();

    int status() const { return status_; }  // exit status, or 128 + signal
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    void pump(int timeout_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    int status_ = -1;
    std::string out_, err_;
};

}  // namespace brindle::gdb_test
