#pragma once
// The descriptor and write helpers live with the rest of the file handling, in sim/io.
#include "sim/io/unique_fd.h"

namespace brindle::sim::tool {
using sim::UniqueFd;
using sim::write_all;
}  // namespace brindle::sim::tool
