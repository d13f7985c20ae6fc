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

}  // namespace brindle::sim
