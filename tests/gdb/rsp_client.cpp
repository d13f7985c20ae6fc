/*
 * Drives one TCP connection to the stub on the loopback address. Sends go straight to the socket,
 * while everything received collects in pending_, which fill() extends by one bounded wait at a
 * time. read_until(), reply() and closed_by_peer() each fix a deadline and loop on fill() until
 * their condition holds or it returns false. They share that buffer, so bytes taken by one are
 * gone for the next.
 */
#include "tests/gdb/rsp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace brindle::gdb_test {

// The checksum is the byte sum modulo 256 as two hex digits: "m0,4" adds up to 253, which gives
// "$m0,4#fd".
std::string framed(std::string_view payload) {
    unsigned sum = 0;
    for (const unsigned char c : payload) sum += c;
    char check[3];
    std::snprintf(check, sizeof check, "%02x", sum & 0xFF);
    return "$" + std::string(payload) + "#" + check;
}

RspClient::RspClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    // Many small writes, each waiting for its answer, as a debugger makes them.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RspClient::~RspClient() { close(); }

void RspClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void RspClient::send_raw(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
        // MSG_NOSIGNAL makes a closed peer an error return here; otherwise SIGPIPE could end the
        // test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("send to the stub failed");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

bool RspClient::fill(Clock::time_point deadline) {
    if (fd_ < 0 || eof_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // True means "look again", even when nothing arrived: the wait is cut into slices of at most
    // 200 ms and the caller's loop comes back until the deadline.
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 200))) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0)
        pending_.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
        eof_ = true;
    return !eof_;
}

std::string RspClient::read_until(std::string_view suffix, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!std::string_view(pending_).ends_with(suffix) && fill(deadline)) {}
    return std::exchange(pending_, {});
}

std::optional<std::string> RspClient::reply(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        while (!pending_.empty() && pending_[0] == '+') pending_.erase(0, 1);
        const size_t start = pending_.find('$');
        const size_t hash = pending_.find('#', start == std::string::npos ? 0 : start);
        // A packet is complete once both checksum digits are in: "$OK#9a" has its '#' at 3 and
        // needs 6 bytes. Bytes after it stay buffered for the next call.
        if (start != std::string::npos && hash != std::string::npos && pending_.size() >= hash + 3) {
            std::string payload = pending_.substr(start + 1, hash - start - 1);
            pending_.erase(0, hash + 3);
            return payload;
        }
        if (!fill(deadline)) return std::nullopt;
    }
}

std::optional<std::string> RspClient::ask(std::string_view payload) {
    send_packet(payload);
    auto r = reply();
    if (r) send_raw("+");
    return r;
}

bool RspClient::closed_by_peer(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fill(deadline)) pending_.clear();
    // The loop also ends at the deadline, so only eof_ tells a closed connection from a timeout.
    return eof_;
}

}  // namespace brindle::gdb_test
