#pragma once
// The log a corner image leaves in RAM at `corner_log` (images/corner.h): a count, then the
// entries, as many as the 128-word array holds after its count.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/board.h"

namespace brindle::test {

inline std::vector<uint32_t> read_corner_log(const sim::Board& b) {
    const uint32_t log = b.image().address_of("corner_log");
    const uint32_t n = std::min<uint32_t>(b.read32(log), 127);
    std::vector<uint32_t> entries;
    for (uint32_t i = 1; i <= n; ++i) entries.push_back(b.read32(log + 4 * i));
    return entries;
}

}  // namespace brindle::test
