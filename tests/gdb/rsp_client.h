#pragma once
// A debugger's end of the remote protocol, byte by byte, for tests that send what no debugger
// would: every read waits for a bounded time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/gdb/process.h"

namespace brindle::gdb_test {

// "$payload#cc", written out here rather than borrowed from the stub, so a framing fault on one
// side is not mirrored on the other.
std::string framed(std::string_view payload);

class RspClient {
public:
    explicit RspClient(uint16_t port);  // connects to 127.0.0.1:port; throws when it cannot
    ~RspClient();
    RspClient(const RspClient&) = delete;
    RspClient& operator=(const RspClient&) = delete;

    void send_raw(std::string_view bytes);
    void send_packet(std::string_view payload) { send_raw(framed(payload)); }
    // Reads until what arrived ends with `suffix`; returns all of it (also when time ran out).
    std::string read_until(std::string_view suffix, Clock::duration timeout = seconds(10));
    // The payload of the next packet, skipping acknowledgements; nothing when time ran out.
    std::optional<std::string> reply(Clock::duration timeout = seconds(10));
    // A packet and its reply, acknowledged as a debugger does.
    std::optional<std::string> ask(std::string_view payload);
    // Waits for the stub to close the connection.
    bool closed_by_peer(Clock::duration timeout = seconds(10));
    void close();

private:
    bool fill(Clock::time_point deadline);
    int fd_ = -1;
    std::string pending_;
    bool eof_ = false;
};

}  // namespace brindle::gdb_test
