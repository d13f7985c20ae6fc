#pragma once
// The debugger's TCP connection. The stub listens on the loopback interface only: the protocol
// has no authentication, and whoever connects controls the core and its memory.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brindle::sim::gdb {

// The port cannot be listened on (in use, not permitted).
struct ListenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Connection {
public:
    Connection() = default;
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() { close(); }
    Connection(Connection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open() const { return fd_ >= 0; }
    // Waits up to timeout_ms for bytes (0: only looks) and appends what arrived to `out`; false
    // once the peer has closed the connection or it failed (the connection is then closed).
    bool receive(std::string& out, int timeout_ms);
    // Sends all of `data`; false, and closed, when the peer is gone or takes nothing for seconds.
    bool send(std::string_view data);
    // Sends what the connection takes now without waiting: the number of bytes sent, or nothing
    // (and closed) when the peer is gone.
    std::optional<size_t> send_now(std::string_view data);
    void close();

private:
    int fd_ = -1;
};

class Listener {
public:
    // Listens on 127.0.0.1:port; port 0 lets the system choose a free one. Throws ListenError.
    explicit Listener(uint16_t port);
    ~Listener();
    Listener(Listener&& o) noexcept : fd_(o.fd_), port_(o.port_) { o.fd_ = -1; }
    Listener& operator=(Listener&&) = delete;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    uint16_t port() const { return port_; }
    // Waits for a client to connect, asking give_up() a few times a second; nothing when it said
    // yes. The socket goes on listening, so a client can come back after it left.
    std::optional<Connection> accept(const std::function<bool()>& give_up);
    // A client that is waiting to be taken, without waiting for one.
    std::optional<Connection> accept_now();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace brindle::sim::gdb
