#include "sim/run/debug_points.h"

namespace brindle::sim {

void DebugPoints::add_breakpoint(uint32_t addr) {
    if (breakpoints_.count(addr)) return;
    breakpoints_.emplace(addr, core_.add_code_hook(addr, addr, [this](uint32_t a, uint32_t) { on_.breakpoint(a); }));
    on_.flush();
}

void DebugPoints::remove_breakpoint(uint32_t addr) {
    if (breakpoints_.erase(addr)) on_.flush();
}

void DebugPoints::add_watchpoint(uint32_t addr, uint32_t len, bool on_write, bool on_read) {
    if (len == 0) len = 1;
    Watch w{addr, len, on_write, on_read, {}};
    auto hit = [this](bool write) {
        return [this, write](uint32_t a, unsigned, uint32_t v) {
            hit_ = WatchHit{a, v, write};
            on_.watchpoint();
        };
    };
    if (on_write) w.probe = probes_.add(Probes::Access::Write, addr, addr + len - 1, hit(true));
    Probes::Probe read_probe;
    if (on_read) read_probe = probes_.add(Probes::Access::Read, addr, addr + len - 1, hit(false));
    watches_.push_back(std::move(w));
    if (on_read) watches_.push_back(Watch{addr, len, false, true, std::move(read_probe)});
}

void DebugPoints::remove_watchpoint(uint32_t addr, uint32_t len, bool on_write, bool on_read) {
    if (len == 0) len = 1;
    std::erase_if(watches_, [&](const Watch& w) {
        return w.addr == addr && w.len == len && ((on_write && w.on_write) || (on_read && w.on_read && !w.on_write));
    });
}

}  // namespace brindle::sim
