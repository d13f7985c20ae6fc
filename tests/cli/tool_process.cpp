/*
 * Starts the simulator as a child process with stdout and stderr on separate pipes, gathers both
 * until they close, then turns the exit into one number. The two pipes are drained together
 * through poll, so a child that fills one is not left stuck while the parent waits on the other. A
 * running tool keeps its pid, descriptors and text between calls, so lines read while waiting for
 * a message still appear in the final result.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brindle::cli_test {
namespace {

pid_t spawn(const std::vector<std::string>& args, const std::string& cwd, int& out_fd, int& err_fd) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv_s{BRINDLE_SIM};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // The pointers lead into argv_s, which must be complete first: growing it later could move the
    // strings.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_fd = out[0];
    err_fd = err[0];
    return pid;
}

// Reads whatever is ready on the open descriptors; closes and forgets those at end of file.
void pump(int& out_fd, std::string& out, int& err_fd, std::string& err, int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (n == 0) return;
    if (::poll(fds, n, timeout_ms) <= 0) return;
    for (int i = 0; i < n; ++i) {
        // A closed pipe may report only POLLHUP. It is read too, since the zero-byte read is what
        // closes the descriptor and lets the callers' loops end.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int& fd = fds[i].fd == out_fd ? out_fd : err_fd;
        std::string& buf = fds[i].fd == out_fd ? out : err;
        char chunk[65536];
        const ssize_t r = ::read(fd, chunk, sizeof chunk);
        if (r > 0) {
            buf.append(chunk, static_cast<size_t>(r));
        } else if (r == 0 || errno != EINTR) {
            ::close(fd);
            fd = -1;
        }
    }
}

int wait_status(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    // A child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

}  // namespace

ToolResult run_tool(const std::vector<std::string>& args, const std::string& cwd) {
    int out_fd = -1, err_fd = -1;
    const pid_t pid = spawn(args, cwd, out_fd, err_fd);
    ToolResult r;
    while (out_fd >= 0 || err_fd >= 0) pump(out_fd, r.out, err_fd, r.err, 1000);
    r.status = wait_status(pid);
    return r;
}

RunningTool::RunningTool(const std::vector<std::string>& args) { pid_ = spawn(args, {}, out_fd_, err_fd_); }

RunningTool::~RunningTool() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait_status(pid_);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

std::string RunningTool::wait_for_err_line(const std::string& prefix) {
    // Marks the start of the first line not yet complete, so a half-received line is looked at
    // again after the next read. It starts at zero on each call, so lines collected earlier are
    // searched too.
    size_t scanned = 0;
    for (;;) {
        for (size_t nl; (nl = err_.find('\n', scanned)) != std::string::npos; scanned = nl + 1) {
            const std::string line = err_.substr(scanned, nl - scanned);
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        }
        if (err_fd_ < 0) return {};
        pump(out_fd_, out_, err_fd_, err_, 1000);
    }
}

ToolResult RunningTool::finish() {
    ToolResult r;
    while (out_fd_ >= 0 || err_fd_ >= 0) pump(out_fd_, out_, err_fd_, err_, 1000);
    r.status = wait_status(pid_);
    // Tells the destructor that the child is already reaped; otherwise it would signal a pid the
    // system may have reused.
    pid_ = -1;
    r.out = out_;
    r.err = err_;
    return r;
}

}  // namespace brindle::cli_test
