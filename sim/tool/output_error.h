#pragma once
// OutputError is one of the board's edge errors (sim/errors.h); this name stays for the tool's code.
#include "sim/errors.h"

namespace brindle::sim::tool {
using sim::OutputError;
}  // namespace brindle::sim::tool
