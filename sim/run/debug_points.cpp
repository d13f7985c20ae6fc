/*
 * Breakpoint hooks live in a map by address, watchpoint probes in the handles given out; both
 * report through the owner's callbacks.
 */
#include "sim/run/debug_points.h"

namespace brindle::sim {

void DebugPoints::add_breakpoint(uint32_t addr) {
    // One hook per address, so a single removal undoes repeated adds.
    if (breakpoints_.count(addr)) return;
    breakpoints_.emplace(addr, core_.add_code_hook(addr, addr, [this](uint32_t a, uint32_t) { owner_.breakpoint(a); }));
    owner_.flush();
}

void DebugPoints::remove_breakpoint(uint32_t addr) {
    if (breakpoints_.erase(addr)) owner_.flush();
}

DebugPoints::Watch DebugPoints::add_watchpoint(uint32_t addr, uint32_t len, bool on_write, bool on_read) {
    // Keeps the inclusive end from falling below addr; 4 bytes at 0x100 cover 0x100 to 0x103.
    if (len == 0) len = 1;
    auto hit = [this](bool write) {
        return [this, write](uint32_t a, unsigned, uint32_t v) {
            // Stored first, so last_hit() is current inside the callback.
            hit_ = WatchHit{a, v, write};
            owner_.watchpoint();
        };
    };
    Watch w;
    if (on_write) w.write_ = probes_.add(Probes::Access::Write, addr, addr + len - 1, hit(true));
    if (on_read) w.read_ = probes_.add(Probes::Access::Read, addr, addr + len - 1, hit(false));
    return w;
}

}  // namespace brindle::sim
