#pragma once
// Errors the virtual board raises at its edges. The command-line front end turns each into one
// line on standard error and an exit status; tests catch them by type.
#include <stdexcept>
#include <string>

namespace brindle::sim {

// A firmware image that cannot be loaded: missing, unreadable, not ELF, not for this core.
struct ImageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The emulator itself refused an operation (mapping, register access, ...): a board bug, not bad input.
struct EmulatorError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An output file or stream that could not be written during the run (a full disk, an I/O error, a
// vanished directory, a reader gone): the run's data is lost, but nothing is wrong with the board
// or the input. The command-line front end exits with status 3.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace brindle::sim
