/*
 * Carries bytes between the debugger and the stub over TCP, and takes in the clients that connect
 * on the loopback interface. A Listener turns a waiting client into a Connection, which owns its
 * descriptor and gives it up only by a move or a close. A negative fd_ stands for closed in both
 * classes, and calls made after that fail at once instead of touching a descriptor number the
 * system may have reused.
 */
#include "sim/gdb/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace brindle::sim::gdb {
namespace {

// A peer that takes no bytes for this long is treated as gone, so the board is never held by a
// debugger that stopped reading.
constexpr int kSendTimeoutMs = 10'000;

}  // namespace

// The old descriptor is closed before the new one is taken over. Without the self check, assigning
// a connection to itself would close the descriptor it is meant to keep.
Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// True means the connection is still usable, not that bytes came: a timeout or an interrupted wait
// leaves `out` as it was.
bool Connection::receive(std::string& out, int timeout_ms) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0) return errno == EINTR;
    if (r == 0) return true;
    // One call takes at most 4096 bytes; the rest stays in the kernel, so the next poll returns at
    // once.
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    close();
    return false;
}

bool Connection::send(std::string_view data) {
    while (!data.empty() && fd_ >= 0) {
        // MSG_NOSIGNAL turns a write to a vanished peer into an error here, instead of a SIGPIPE
        // that would by default end the process.
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The time limit starts afresh at each full buffer, so a slow peer that still takes
            // bytes is kept.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, kSendTimeoutMs) > 0) continue;
        }
        close();
    }
    return fd_ >= 0;
}

// The caller must keep the unsent tail: if 6 of 10 bytes fit, the result is 6. Zero means a full
// buffer, not a lost peer.
std::optional<size_t> Connection::send_now(std::string_view data) {
    size_t sent = 0;
    while (sent < data.size() && fd_ >= 0) {
        const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            close();
        }
    }
    if (fd_ < 0) return std::nullopt;
    return sent;
}

Listener::Listener(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw ListenError(fmt::format("cannot open a socket: {}", std::strerror(errno)));
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);  // accept_now() never waits
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) {
        // Saved first, because closing the socket may overwrite errno. The destructor does not run
        // when a constructor throws, hence the close here.
        const int e = errno;
        ::close(fd_);
        fd_ = -1;
        throw ListenError(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, std::strerror(e)));
    }
    // Asks for the bound address, since with port 0 the number is known only now.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<Connection> Listener::accept(const std::function<bool()>& give_up) {
    while (fd_ >= 0) {
        if (give_up && give_up()) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        if (auto c = accept_now()) return c;  // else the client went away before we took it: wait on
    }
    return std::nullopt;
}

std::optional<Connection> Listener::accept_now() {
    if (fd_ < 0) return std::nullopt;
    // On Linux the new socket does not inherit O_NONBLOCK from the listening one, so both flags
    // are given here.
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return std::nullopt;
    // The clients' messages are small and answered one by one: send each at once.
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return Connection(c);
}

}  // namespace brindle::sim::gdb
