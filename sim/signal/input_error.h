#pragma once

#include <stdexcept>

namespace brindle::sim {

// Anything wrong with what the user handed the board: a bad value on the command line, a missing,
// unreadable or malformed input file. what() is one line that names the problem, and for files starts
// with "path:line: ". The command-line front end prints it and exits with status 2.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace brindle::sim
