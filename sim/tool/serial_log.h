#pragma once
// A copy of the serial output in a file, written as the bytes leave the UART (at the end of every
// slice of board time), so `tail -f` follows the run; the main sink gets them as before.
#include <memory>
#include <string>

#include "sim/tool/serial_sink.h"

namespace brindle::sim::tool {

// Creates or truncates `path` in place (a log is read while it grows, so it cannot appear only
// at the end); refuses a symbolic link, a directory or a device other than a pipe. Throws
// InputError when the file cannot be opened.
std::unique_ptr<SerialSink> make_logged_sink(std::unique_ptr<SerialSink> main, const std::string& path);

}  // namespace brindle::sim::tool
