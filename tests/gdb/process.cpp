/*
 * Starts a child program with its stdout and stderr on pipes and collects both as text while
 * waiting for a line, a piece of output or the exit. The waits all go through pump, the one place
 * that reads the pipes, so output that arrives during one wait is kept for the next. A descriptor
 * of -1 marks a stream that has ended, and a pid of -1 a child already reaped.
 */
#include "tests/gdb/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace brindle::gdb_test {
namespace {

// Shell convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
int decode(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// Capped at 200 ms so that callers recheck their condition regularly: 5 s left gives 200, a passed
// deadline 0.
int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 200));
}

}  // namespace

Process::Process(std::vector<std::string> argv) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The dup2 copies lose close-on-exec, so they survive execv while the original pipe ends
    // close. A failed execv shows as exit status 127.
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // End of file can only arrive because the parent's write ends are closed by now.
    out_fd_ = out[0];
    err_fd_ = err[0];
}

Process::~Process() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

void Process::pump(int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0 || ::poll(fds, n, timeout_ms) <= 0) return;
    for (int i = 0; i < n; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const bool is_out = fds[i].fd == out_fd_;
        // A reference, so the -1 below lands in the member and later calls skip the stream.
        int& fd = is_out ? out_fd_ : err_fd_;
        char chunk[65536];
        const ssize_t r = ::read(fd, chunk, sizeof chunk);
        if (r > 0) {
            (is_out ? out_ : err_).append(chunk, static_cast<size_t>(r));
        } else if (r == 0 || errno != EINTR) {
            ::close(fd);
            fd = -1;
        }
    }
}

// Scans from the start of the collected text, so a line that came earlier still matches. An
// unfinished line waits for its newline. The result is the rest after the prefix, or empty on
// timeout or end of stream.
std::string Process::wait_for_err_line(const std::string& prefix, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    size_t scanned = 0;
    for (;;) {
        for (size_t nl; (nl = err_.find('\n', scanned)) != std::string::npos; scanned = nl + 1) {
            const std::string line = err_.substr(scanned, nl - scanned);
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        }
        if (err_fd_ < 0 || Clock::now() >= deadline) return {};
        pump(ms_left(deadline));
    }
}

bool Process::wait_for_out(const std::string& text, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (out_.find(text) == std::string::npos) {
        if (out_fd_ < 0 || Clock::now() >= deadline) return false;
        pump(ms_left(deadline));
    }
    return true;
}

bool Process::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = decode(st);
        pid_ = -1;
        return false;
    }
    return true;
}

bool Process::wait_exit(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (running() && Clock::now() < deadline) pump(std::max(ms_left(deadline), 1));
    // Asks once more, to reap a child that ended right at the deadline instead of killing it.
    const bool exited = !running();
    if (!exited) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        status_ = decode(st);
        pid_ = -1;
    }
    // The process is gone; what it wrote last may still be in the pipes.
    const auto drain_until = Clock::now() + seconds(5);
    while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < drain_until) pump(100);
    return exited;
}

}  // namespace brindle::gdb_test
