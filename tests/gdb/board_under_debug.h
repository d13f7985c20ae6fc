#pragma once
// brindle-sim started with --gdb on a port of the system's choosing, waiting for a debugger; and
// gdb-multiarch run in batch mode against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/gdb/process.h"

namespace brindle::gdb_test {

class BoardUnderDebug {
public:
    // The image and "--gdb 0" come first, then `args`. Fails the test if the board does not say
    // where it listens within a few seconds.
    explicit BoardUnderDebug(const std::vector<std::string>& args) : process_(command(args)) {
        const std::string port = process_.wait_for_err_line("brindle-sim: gdb: listening on 127.0.0.1:", seconds(20));
        if (port.empty()) {
            process_.wait_exit(seconds(5));
            ADD_FAILURE() << "brindle-sim did not listen; it said:\n" << process_.err();
            return;
        }
        port_ = static_cast<uint16_t>(std::stoi(port));
    }

    uint16_t port() const { return port_; }
    Process& process() { return process_; }
    // Waits for the run to end by itself.
    bool finished(Clock::duration timeout = seconds(30)) { return process_.wait_exit(timeout); }

private:
    // A run the test gives no board-time limit gets one, several times what any session here needs
    // (they end within a few hundred milliseconds of board time). A board under the debugger runs an
    // image that never idles at about a tenth of real time, so a debugger waiting on a broken image
    // (a breakpoint never reached) is let go in about ten seconds.
    static std::vector<std::string> command(const std::vector<std::string>& args) {
        std::vector<std::string> argv{BRINDLE_SIM, BRINDLE_ELF, "--gdb", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto given = [&](const char* option) {
            return std::find(args.begin(), args.end(), option) != args.end();
        };
        if (!given("--duration") && !given("--timeout")) argv.insert(argv.end(), {"--duration", "1s"});
        return argv;
    }
    Process process_;
    uint16_t port_ = 0;
};

struct GdbRun {
    bool finished = false;
    int status = -1;
    std::string out;  // standard output, then standard error
};

// The debugger in batch mode, without any start-up file: the image (unless with_image is false),
// the commands marked "-iex " (before connecting), the connection to the board, then the other
// commands in order. At the end it quits, which ends the run.
// `target` is "remote" or "extended-remote".
inline GdbRun run_gdb(uint16_t port, const std::vector<std::string>& commands, bool with_image = true,
                      const std::string& target = "remote") {
    std::vector<std::string> argv{BRINDLE_GDB, "-batch", "-nx", "-iex", "set debuginfod enabled off"};
    if (with_image) argv.push_back(BRINDLE_ELF);
    std::vector<std::string> after;
    for (const std::string& c : commands) {
        if (c.rfind("-iex ", 0) == 0)
            argv.insert(argv.end(), {"-iex", c.substr(5)});
        else
            after.insert(after.end(), {"-ex", c});
    }
    argv.insert(argv.end(), {"-ex", "target " + target + " 127.0.0.1:" + std::to_string(port)});
    argv.insert(argv.end(), after.begin(), after.end());
    Process gdb(argv);
    GdbRun run;
    run.finished = gdb.wait_exit(seconds(30));  // a session here takes a few seconds
    run.status = gdb.status();
    run.out = gdb.out() + gdb.err();
    return run;
}

}  // namespace brindle::gdb_test
