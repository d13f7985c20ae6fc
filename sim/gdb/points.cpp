/*
 * Keeps the debugger's points in step with the board: breakpoints in a map from address to a count
 * per kind, watchpoints in a list in the order they were set. The board hears of a breakpoint only
 * when its address gains a first use or loses its last. After a stop, the queries tell which kind
 * to report.
 */
#include "sim/gdb/points.h"

#include <algorithm>

namespace brindle::sim::gdb {

bool Points::insert_breakpoint(uint32_t addr, bool hard) {
    auto it = breaks_.find(addr);
    if (it == breaks_.end()) {
        // The limit is on addresses: with 256 set, another insertion at one of them still
        // succeeds.
        if (breaks_.size() >= kMaxBreakpoints) return false;
        it = breaks_.emplace(addr, Uses{}).first;
        board_.add_breakpoint(addr);
    }
    ++(hard ? it->second.hard : it->second.soft);
    return true;
}

void Points::remove_breakpoint(uint32_t addr, bool hard) {
    const auto it = breaks_.find(addr);
    if (it == breaks_.end()) return;
    int& uses = hard ? it->second.hard : it->second.soft;
    // Stopping at 0 keeps an unmatched removal from unbalancing the counts: with soft 1 and hard
    // 0, removing a hard one leaves the breakpoint in place.
    if (uses > 0) --uses;
    if (it->second.hard == 0 && it->second.soft == 0) {
        board_.remove_breakpoint(addr);
        breaks_.erase(it);
    }
}

bool Points::soft_at(uint32_t addr) const {
    const auto it = breaks_.find(addr);
    return it != breaks_.end() && it->second.soft > 0;
}

bool Points::hard_at(uint32_t addr) const {
    const auto it = breaks_.find(addr);
    return it != breaks_.end() && it->second.hard > 0;
}

bool Points::insert_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
    if (watches_.size() >= kMaxWatchpoints) return false;
    // The two flags for the board come from the kind: Write gives true and false, Read false and
    // true, Access both true.
    watches_.push_back(
        {addr, len, kind, board_.add_watchpoint(addr, len, kind != WatchKind::Read, kind != WatchKind::Write)});
    return true;
}

void Points::remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
    const auto it = std::find_if(watches_.begin(), watches_.end(),
                                 [&](const Watch& w) { return w.addr == addr && w.len == len && w.kind == kind; });
    if (it != watches_.end()) watches_.erase(it);  // its watch on the board goes with it
}

const char* Points::reason_for(const Board::WatchHit& hit) const {
    // The debugger matches the address against its watchpoints, and wants to know which kind.
    for (const Watch& w : watches_) {
        // The lower bound is tested first so the subtraction cannot wrap, and addr + len, which
        // would be 0 for a range ending at 4 GiB, is never formed.
        if (hit.addr < w.addr || hit.addr - w.addr >= w.len) continue;
        if (w.kind == WatchKind::Write && !hit.write) continue;
        if (w.kind == WatchKind::Read && hit.write) continue;
        return w.kind == WatchKind::Write ? "watch" : w.kind == WatchKind::Read ? "rwatch" : "awatch";
    }
    return nullptr;
}

void Points::clear() {
    // Once per address, whatever its counts, and before the map that holds the addresses is
    // emptied.
    for (const auto& [addr, uses] : breaks_) board_.remove_breakpoint(addr);
    breaks_.clear();
    watches_.clear();
}

}  // namespace brindle::sim::gdb
