#pragma once
// UART0 served over TCP on the loopback interface, for nc, socat or telnet to connect to. One
// client at a time gets the bytes as they leave the UART; a client that connects meanwhile waits,
// connected, until the one before has left, and then gets the bytes from then on.
// The board never waits for a client (unless asked to wait for the first one): bytes sent while
// nobody is connected, or that a slow client will not take, are counted and reported.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/tool/serial_sink.h"

namespace brindle::sim::tool {

class TcpSink : public SerialSink {
public:
    virtual uint16_t port() const = 0;
    // Waits for the first client; false when give_up() said yes first.
    virtual bool wait_for_client(const std::function<bool()>& give_up) = 0;
};

// Listens on 127.0.0.1:port (0: any free port); throws InputError when it cannot.
std::unique_ptr<TcpSink> make_tcp_sink(uint16_t port);

}  // namespace brindle::sim::tool
