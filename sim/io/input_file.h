#pragma once
// Reads an input file the user named (an image, an edge list, a waveform) whole, once, into
// memory. Regular files, pipes, process substitution, FIFOs and character devices all work:
// a FIFO is opened without waiting for its writer, every wait is a poll that a stop signal ends,
// and an input that never ends (/dev/zero) stops with a clear error at kMaxInputBytes.
#include <cstddef>
#include <stdexcept>
#include <string>

namespace brindle::sim {

// Inputs are held in memory whole; this bounds them (and any endless stream).
inline constexpr std::size_t kMaxInputBytes = 256u << 20;  // 256 MiB

// Why an input could not be read: the system's reason or ours, without the path, and whether opening
// or reading failed; callers add the path and raise their own error (InputError, ImageError).
struct InputFileError : std::runtime_error {
    InputFileError(bool at_open, const std::string& why) : std::runtime_error(why), opening(at_open) {}
    bool opening;  // the file could not be opened (missing, no permission)
};

// The file's bytes. Throws InputFileError, or Interrupted when a stop signal arrives while the
// input is awaited.
std::string read_input_file(const std::string& path, std::size_t limit = kMaxInputBytes);

}  // namespace brindle::sim
