/*
 * Keeps the enabled, pending and active state of exceptions and picks the one to run next.
 * Register writes, set_pending() and rising interrupt lines make an exception pending;
 * next_to_take() chooses among the pending ones, activate() moves the choice to the active list,
 * and deactivate() ends it. Priorities are fixed in priority_of(), so values written to other
 * registers are merely stored and do not affect the choice.
 */
#include "sim/periph/nvic.h"

#include <algorithm>

namespace brindle::sim {

Nvic::Nvic() {
    // Out of reset no coprocessor access is granted; the other bits read as the test or the
    // board leaves them.
    plain_[kCpacr] = 0;
    plain_[kFpccr] = 0xC0000000;  // automatic and lazy floating-point state preservation on
}

uint32_t Nvic::reg(uint32_t offset) const {
    if (offset >= kIser && offset < kIser + 0x20) {
        uint32_t v = 0, base = (offset - kIser) * 8;
        for (unsigned b = 0; b < 32 && base + b < map::kNumIrqLines; ++b) v |= uint32_t(enabled_[base + b]) << b;
        return v;
    }
    // The set and clear banks are two views of the same bits, so both read alike.
    if (offset >= kIcer && offset < kIcer + 0x20) return reg(offset - kIcer + kIser);
    if (offset >= kIspr && offset < kIspr + 0x20) {
        uint32_t v = 0, base = (offset - kIspr) * 8;
        for (unsigned b = 0; b < 32 && base + b < map::kNumIrqLines; ++b)
            v |= uint32_t(pending_[map::kIrqBase + base + b]) << b;
        return v;
    }
    if (offset >= kIcpr && offset < kIcpr + 0x20) return reg(offset - kIcpr + kIspr);
    if (offset == kIcsr) {
        uint32_t v = active_top() & 0x1FF;
        if (pending_[map::kExcNmi]) v |= 1u << 31;
        if (pending_[map::kExcPendSv]) v |= 1u << 28;
        return v;
    }
    // A register never written reads as 0, and looking it up adds no entry.
    auto it = plain_.find(offset);
    return it == plain_.end() ? 0 : it->second;
}

uint32_t Nvic::read(uint32_t offset, unsigned) { return reg(offset); }

void Nvic::write(uint32_t offset, unsigned, uint32_t value) {
    auto lines = [&](uint32_t base_off, auto fn) {
        uint32_t base = (offset - base_off) * 8;
        for (unsigned b = 0; b < 32; ++b)
            if ((value >> b) & 1 && base + b < map::kNumIrqLines) fn(base + b);
    };
    if (offset >= kIser && offset < kIser + 0x20) return lines(kIser, [&](unsigned l) { enable_line(l, true); });
    if (offset >= kIcer && offset < kIcer + 0x20) return lines(kIcer, [&](unsigned l) { enable_line(l, false); });
    if (offset >= kIspr && offset < kIspr + 0x20)
        return lines(kIspr, [&](unsigned l) { pending_[map::kIrqBase + l] = true; });
    if (offset >= kIcpr && offset < kIcpr + 0x20)
        return lines(kIcpr, [&](unsigned l) { pending_[map::kIrqBase + l] = false; });
    if (offset == kIcsr) {
        if (value & (1u << 31)) pending_[map::kExcNmi] = true;
        if (value & (1u << 28)) pending_[map::kExcPendSv] = true;
        // Clearing comes after setting, so a write with both bits leaves the exception not
        // pending.
        if (value & (1u << 27)) pending_[map::kExcPendSv] = false;
        if (value & (1u << 26)) pending_[map::kExcSysTick] = true;
        if (value & (1u << 25)) pending_[map::kExcSysTick] = false;
        return;
    }
    plain_[offset] = value;
}

void Nvic::enable_line(unsigned line, bool on) {
    if (line < map::kNumIrqLines) enabled_[line] = on;
}

void Nvic::set_line_level(unsigned line, bool level) {
    if (line >= map::kNumIrqLines) return;
    const unsigned exc = map::kIrqBase + line;
    // Only a rise makes the line pending, and not while its handler is active; deactivate() picks
    // up a line still high then. A falling level does not withdraw a pending request.
    if (level && !level_[line] && std::find(active_.begin(), active_.end(), exc) == active_.end())
        pending_[exc] = true;
    level_[line] = level;
}

void Nvic::set_pending(unsigned exception) {
    if (exception < kNumExceptions) pending_[exception] = true;
}

int Nvic::priority_of(unsigned exception) {
    if (exception == map::kExcNmi) return -2;
    if (exception == map::kExcHardFault) return -1;
    return 0;
}

int Nvic::execution_priority(bool primask) const {
    int p = 256;  // thread mode: lower than any exception
    for (unsigned e : active_) p = std::min(p, priority_of(e));
    // Priority 0 then blocks everything except NMI and HardFault, whose priorities are negative.
    if (primask) p = std::min(p, 0);
    return p;
}

unsigned Nvic::next_to_take(bool primask) const {
    if (pending_.none()) return 0;  // the common case, asked after every register write
    const int current = execution_priority(primask);
    unsigned best = 0;
    int best_prio = current;
    for (size_t e = pending_._Find_first(); e < kNumExceptions; e = pending_._Find_next(e)) {
        // A disabled line stays pending and can be taken once it is enabled.
        if (e >= map::kIrqBase && !enabled_[e - map::kIrqBase]) continue;
        int p = priority_of(static_cast<unsigned>(e));
        if (p < best_prio) {  // strictly higher priority than what runs; lowest number wins ties
            best = static_cast<unsigned>(e);
            best_prio = p;
        }
    }
    return best;
}

void Nvic::activate(unsigned exception) {
    // Cleared on entry, so a request made while the handler runs is kept as a new one.
    pending_[exception] = false;
    active_.push_back(exception);
}

void Nvic::deactivate(unsigned exception) {
    auto it = std::find(active_.rbegin(), active_.rend(), exception);
    // Removes the latest matching entry; the reverse iterator must be advanced by one because its
    // base() points one past the element.
    if (it != active_.rend()) active_.erase(std::next(it).base());
    // A line still held high asks again, since set_line_level() would see no new rise.
    if (exception >= map::kIrqBase && level_[exception - map::kIrqBase]) pending_[exception] = true;
}

}  // namespace brindle::sim
