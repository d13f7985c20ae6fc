#pragma once
// UART0 on a pseudo-terminal, for a terminal program to attach to as it would to a USB serial
// adapter: `picocom -b 115200 /dev/pts/N`. The board never waits for the reader: bytes the
// kernel will not take (nobody reading, the buffer full) are counted and reported, not queued.
#include <memory>
#include <string>

#include "sim/tool/serial_sink.h"

namespace brindle::sim::tool {

class PtySink;

// Opens the pseudo-terminal (raw, 115200 8N1 as seen by the reader); throws OutputError when the
// system has none to give.
std::unique_ptr<PtySink> make_pty_sink();

class PtySink : public SerialSink {
public:
    // The terminal device a reader opens.
    virtual const std::string& path() const = 0;
};

}  // namespace brindle::sim::tool
