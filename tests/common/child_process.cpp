/*
 * Starts a child with both outputs on pipes and gathers what it prints into two strings. Nothing
 * reads in the background: the waiting methods loop over pump, which polls the pipes, appends what
 * has come and closes an end at end of file. A deadline fixed at construction caps the waits for a
 * line, a text or the exit. pid_ doubles as the state: positive until the child is reaped, then
 * -1, with the decoded status stored at the same moment.
 */
#include "tests/common/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace brindle::test {
namespace {

// Exit code 3 stays 3, and death by SIGKILL (9) becomes 128 + 9 = 137. A program that itself exits
// with 137 gives the same number, so the status alone does not tell the two apart.
int decode(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// Milliseconds to the deadline, in short steps so a lifetime check comes round often.
int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // With 5 s left this gives 200, so the caller's loop comes round again. With 0.4 ms left the
    // cast has already truncated to 0, which is why the waits raise the result to at least 1
    // rather than spin on a zero timeout.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 200));
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options)
    : deadline_(Clock::now() + options.lifetime) {
    // Checked before any descriptor exists, so there is nothing to release, and args[0] below is a
    // real string.
    if (argv.empty()) throw std::invalid_argument("a child process needs a program");
    int out[2], err[2];
    // Close-on-exec removes the original pipe ends from the started program. The copies dup2 makes
    // do not carry the flag, so standard output and error stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("pipe failed");
    }
    // Everything the child needs is prepared before the fork: after it, only calls that are safe in
    // the copy of a threaded process.
    std::vector<char*> args;
    // These pointers borrow the strings of argv, which must stay unchanged until the exec.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    pid_ = ::fork();
    if (pid_ < 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::setpgid(0, 0);  // its own group, so a kill reaches whatever it starts
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        // _exit, not exit: the copied process must not run the parent's exit handlers or flush its
        // buffered output a second time.
        if (cwd && ::chdir(cwd) != 0) ::_exit(127);
        ::execv(args[0], args.data());
        static constexpr char kMsg[] = "test: cannot execute the program\n";
        [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, kMsg, sizeof kMsg - 1);
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);  // also from this side: no window in which a kill misses the group
    ::close(out[1]);
    ::close(err[1]);
    // Only the read ends are kept. A write end left open here would keep read from ever reporting
    // end of file.
    out_fd_ = out[0];
    err_fd_ = err[0];
}

ChildProcess::~ChildProcess() {
    kill();
    close_fd(out_fd_);
    close_fd(err_fd_);
}

Clock::duration ChildProcess::lifetime_left() const {
    const auto left = deadline_ - Clock::now();
    return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

void ChildProcess::kill() {
    // This guard is vital: with pid_ at -1 the calls below would signal process 1 and then,
    // through kill(-1), every process the user may signal.
    if (pid_ <= 0) return;
    // The group first (it exists while its leader is unreaped), then the child itself in case it
    // left the group.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
    // A child that had exited by itself but was not yet reaped still yields its own status here,
    // not 137.
    status_ = decode(st);
    pid_ = -1;
}

void ChildProcess::enforce_lifetime() {
    if (pid_ <= 0 || Clock::now() < deadline_) return;
    // running() reaps a child that has already ended, so one that finished just before the
    // deadline keeps its status and is not marked as killed.
    if (!running()) return;
    kill();
    killed_ = true;
    err_ += "\ntest: the child was killed: it outlived the time its test gives it\n";
}

void ChildProcess::pump(int timeout_ms) {
    enforce_lifetime();
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0) return;
    if (::poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return;
    for (int i = 0; i < n; ++i) {
        // A hang-up can be reported without POLLIN, and it must still lead to a read, since the
        // read that returns 0 is what closes our end.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // The array holds only open ends, so entry 0 is standard error once standard output has
        // closed; the descriptor decides, not the index.
        const bool is_out = fds[i].fd == out_fd_;
        int& fd = is_out ? out_fd_ : err_fd_;
        char chunk[65536];
        const ssize_t r = ::read(fd, chunk, sizeof chunk);
        if (r > 0)
            (is_out ? out_ : err_).append(chunk, static_cast<size_t>(r));
        else if (r == 0 || errno != EINTR)
            close_fd(fd);
    }
}

std::string ChildProcess::wait_for_err_line(const std::string& prefix, Clock::duration timeout) {
    const auto deadline = std::min(Clock::now() + timeout, deadline_);
    size_t scanned = 0;
    for (;;) {
        // scanned stays at the start of the first unfinished line. With "ab\ncd" it moves from 0
        // to 3, and "cd" is looked at again, whole, once its line feed arrives. Each call starts
        // from 0, so a line matched earlier matches again.
        for (size_t nl; (nl = err_.find('\n', scanned)) != std::string::npos; scanned = nl + 1) {
            const std::string line = err_.substr(scanned, nl - scanned);
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        }
        if (err_fd_ < 0 || Clock::now() >= deadline) {
            // Does nothing when only the caller's timeout ran out: the child lives on and can be
            // waited for again.
            enforce_lifetime();
            return {};
        }
        pump(std::max(ms_until(deadline), 1));
    }
}

bool ChildProcess::wait_for_out(const std::string& text, Clock::duration timeout) {
    const auto deadline = std::min(Clock::now() + timeout, deadline_);
    while (out_.find(text) == std::string::npos) {
        if (out_fd_ < 0 || Clock::now() >= deadline) {
            enforce_lifetime();
            return false;
        }
        pump(std::max(ms_until(deadline), 1));
    }
    return true;
}

bool ChildProcess::running() {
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

bool ChildProcess::wait_exit(Clock::duration timeout) {
    const auto deadline = std::min(Clock::now() + timeout, deadline_);
    while (running() && Clock::now() < deadline) pump(std::max(ms_until(deadline), 1));
    // Asked once more because the loop may have stopped on the clock while the child was just
    // ending.
    const bool exited = !running();
    if (!exited) {
        kill();
        killed_ = true;
        err_ += "\ntest: the child was killed: it did not exit in the time its test waits\n";
    }
    // The child is gone; what it wrote last may still be in the pipes (or held open by something it
    // started, which the group kill has ended).
    const auto drain_until = Clock::now() + seconds(5);
    while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < drain_until) pump(100);
    return exited;
}

ChildResult run_child(std::vector<std::string> argv, ChildOptions options) {
    ChildProcess p(std::move(argv), std::move(options));
    p.wait_exit();
    return {p.status(), p.killed(), p.out(), p.err()};
}

}  // namespace brindle::test
