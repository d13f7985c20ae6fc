#pragma once
// A copy of the serial output in a file, written as the bytes leave the UART (at the end of every
// slice of board time), so `tail -f` follows the run; the main sink gets them as before.
#include <memory>
#include <string>

#include "sim/tool/serial_sink.h"

namespace brindle::sim::tool {

// Creates or truncates `path` in place (a log is read while it grows, so it cannot appear only
// at the end); a device, a FIFO or one of the process's own descriptors is written as a stream, as
// every other output is. Refuses a symbolic link to a file, a directory or a socket. Throws
// InputError when the file cannot be opened. Opened last, once every other check has passed, so a
// refused run leaves an earlier log as it was.
std::unique_ptr<SerialSink> make_logged_sink(std::unique_ptr<SerialSink> main, const std::string& path);

}  // namespace brindle::sim::tool
