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
    void close();

private:
    int fd_ = -1;
};

class Listener {
public:
    // Listens on 127.0.0.1:port; port 0 lets the system choose a free one. Throws ListenError.
    explicit Listener(uint16_t port);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    uint16_t port() const { return port_; }
    // Waits for the debugger to connect, asking give_up() a few times a second; nothing when it
    // said yes. The listening socket is closed once a debugger is connected: one debugger a run.
    std::optional<Connection> accept(const std::function<bool()>& give_up);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace brindle::sim::gdb
