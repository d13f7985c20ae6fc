#include "sim/run/exact_mode.h"

#include <algorithm>

#include "sim/cpu/thumb.h"
#include "sim/periph/memory_map.h"

namespace brindle::sim {

void ExactMode::set(bool on, Core& core, const Core::CodeHook& fn) {
    on_ = on;
    if (on) {
        flash_hook_ = core.add_code_hook(map::kFlash.base, map::kFlash.last(), fn);
        rom_hook_ = core.add_code_hook(map::kRom.base, map::kRom.last(), fn);
    } else {
        flash_hook_ = Core::Hook();
        rom_hook_ = Core::Hook();
    }
}

bool ExactMode::inside_it_block(uint32_t addr) const {
    // An IT instruction governs the next one to four instructions; those whose condition fails are
    // skipped without a code hook, so look back over the last four instructions that ran.
    for (unsigned back = 1; back <= recent_.size(); ++back) {
        const uint32_t it = recent_[(next_ - back) % recent_.size()];
        if (it >= addr || addr - it > 16) return false;
        uint16_t hw = 0;
        core_.read(it, &hw, 2);
        if (!thumb::is_it(hw)) continue;
        // The IT and up to four 32-bit instructions, read no further than the region holds.
        std::array<uint8_t, 18> code{};
        const map::Region& region = map::kRom.contains(it) ? map::kRom : map::kFlash;
        core_.read(it, code.data(), std::min<uint32_t>(code.size(), region.end() - it));
        return addr < it + thumb::it_block_bytes(code);
    }
    return false;
}

}  // namespace brindle::sim
