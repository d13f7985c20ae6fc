#pragma once
// Where the bytes UART0 sends go. The run loop hands each character over when its stop bit has
// ended on the line; a sink writes it out as its medium wants.
#include <cstdint>
#include <memory>
#include <string>

#include "sim/io/output_file.h"
#include "sim/tool/options.h"

namespace brindle::sim::tool {

class SerialSink {
public:
    virtual ~SerialSink() = default;
    virtual void put(uint8_t byte) = 0;
    // Called after every slice of board time; sinks that stream to a live reader send what waits.
    virtual void slice_end() {}
    // The run is over: write everything out and make the result visible. Throws on a write error.
    virtual void finish() {}
    // The reader went away (standard output closed): the run may as well stop.
    virtual bool reader_gone() const { return false; }
    // What was typed at the other end (a terminal on the pty, a TCP client) since the last call,
    // for UART0's receive line; sinks nobody types into have nothing.
    virtual std::string take_input() { return {}; }
    // Anything the user should know about delivery, for the summary; empty when all went well.
    virtual std::string delivery_note() const { return {}; }
    uint64_t bytes() const { return bytes_; }

protected:
    uint64_t bytes_ = 0;
};

// Raw bytes on standard output, one write per line (a report ends in CR, so on a terminal each
// overwrites the last), and a final line feed so the shell prompt does not overwrite the last one.
std::unique_ptr<SerialSink> make_stdout_sink();

// The bytes exactly, through an OutputFile of the batch: made ready by finish(), put into place by the
// batch; destroyed unfinished, nothing is left and an earlier file at `path` is left alone. A device
// or FIFO is written as a stream. Throws InputError when the file cannot be created.
std::unique_ptr<SerialSink> make_file_sink(const std::string& path, OutputBatch& batch);

std::unique_ptr<SerialSink> make_null_sink();

}  // namespace brindle::sim::tool
