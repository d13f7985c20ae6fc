/*
 * Runs a program several times side by side and reports each run's peak memory, wall time and exit
 * status. start forks and executes one child, run_tools reaps the children as they finish, and
 * ended turns what the kernel says about each into a ToolRun. Results keep the order of the
 * argument lists, whichever child ends first.
 */
#include "bench/memory_use.h"

#include <algorithm>

#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brindle::bench {
namespace {

struct Started {
    pid_t pid;
    std::chrono::steady_clock::time_point t0;
};

Started start(const std::string& sim, const std::vector<std::string>& args) {
    std::vector<std::string> argv_s{sim};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers point into argv_s, so it must be complete before this loop and stay unchanged
    // until execv.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start brindle-sim: fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execv(sim.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    return {pid, t0};
}

ToolRun ended(const Started& s, int status, const rusage& use) {
    ToolRun r;
    r.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.t0).count();
    r.max_rss_mb = double(use.ru_maxrss) / 1024.0;  // kilobytes on Linux
    // A child killed by signal 9 gives 137.
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace

std::vector<ToolRun> run_tools(const std::string& sim, const std::vector<std::vector<std::string>>& runs) {
    std::vector<Started> started;
    for (const auto& args : runs) started.push_back(start(sim, args));
    // Each run's wall time ends when it does: the children are taken as they end, in any order.
    std::vector<ToolRun> out(started.size());
    for (size_t left = started.size(); left > 0; --left) {
        int status = 0;
        rusage use{};
        // wait4 gives the resource use of just the child it reaps. Waiting for -1 takes any child
        // of this process, so the caller must have no others running: a foreign one would end in
        // the throw below.
        const pid_t pid = wait4(-1, &status, 0, &use);
        auto it = std::find_if(started.begin(), started.end(), [pid](const Started& s) { return s.pid == pid; });
        if (pid < 0 || it == started.end()) throw std::runtime_error("lost a brindle-sim child");
        out[size_t(it - started.begin())] = ended(*it, status, use);
    }
    return out;
}

}  // namespace brindle::bench
