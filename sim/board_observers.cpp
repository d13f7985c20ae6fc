// The board's hooks for tools and tests. The emulator decides when it translates a block which
// hooks the block calls, and calls hooks from code it translated before only as they were then, so
// each hook added here drops the translations that have to be made again for it to be called.
#include "sim/board.h"

#include <algorithm>
#include <utility>

#include "sim/periph/memory_map.h"

namespace brindle::sim {

Core::Hook Board::add_block_hook(Core::CodeHook fn) {
    Core::Hook hook = core_.add_block_hook(std::move(fn));
    observed_ = true;
    // Every block calls the block hooks there were when it was translated (the only one, the
    // board's own, directly): all code is translated again.
    flush_code();
    return hook;
}

Core::Hook Board::add_code_hook(uint32_t begin, uint32_t end, Core::CodeHook fn) {
    Core::Hook hook = core_.add_code_hook(begin, end, std::move(fn));
    if (begin > end || map::kRom.overlaps(begin, uint64_t{end} - begin + 1)) observed_ = true;
    if (begin > end) {
        flush_code();  // the emulator's range for every address
        return hook;
    }
    // Only the blocks holding an instruction in the range call the new hook: the translations
    // that reach into it, in the regions code runs from.
    for (const map::Region& code : map::kCodeRegions) {
        const uint32_t from = std::max(begin, code.base), to = std::min(end, code.last());
        if (from <= to) core_.flush_translations(from, to + 1);
    }
    return hook;
}

}  // namespace brindle::sim
