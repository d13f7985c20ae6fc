/*
 * Formats one access record as text, adding the name, width and ROM notes only where they apply.
 */
#include "sim/trace/access_log.h"

#include <fmt/format.h>

namespace brindle::sim {

std::string describe(const MmioAccess& a, std::string_view register_name) {
    std::string s = fmt::format("cycle {}: {} ", a.cycle, a.write ? "write" : "read");
    if (!register_name.empty()) s += fmt::format("{} ", register_name);
    // Two hex digits per byte: 0x301 prints as 0x0301 at width 2.
    s += fmt::format("(0x{:08x}) = 0x{:0{}x}", a.addr, a.value, 2 * a.width);
    if (a.width != 4) s += a.width == 1 ? ", one byte" : ", one halfword";
    if (a.by_rom) s += ", by the ROM";
    return s;
}

}  // namespace brindle::sim
