#pragma once
// An output file or stream that could not be written during the run (a full disk, a closed
// device): the run's data is lost, but nothing is wrong with the board or the input.
#include <stdexcept>

namespace brindle::sim::tool {

struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace brindle::sim::tool
