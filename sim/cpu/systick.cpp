#include "sim/cpu/systick.h"

namespace brindle::sim {

void SysTick::reset() {
    enabled_ = tickint_ = countflag_ = false;
    rvr_ = base_value_ = 0;
    base_time_ = 0;
    ++generation_;
}

uint32_t SysTick::csr_peek() const {
    return (enabled_ ? kCsrEnable : 0) | (tickint_ ? kCsrTickInt : 0) | kCsrClkSource |
           (countflag_ ? kCsrCountFlag : 0);
}

uint32_t SysTick::csr() {
    const uint32_t v = csr_peek();
    countflag_ = false;
    return v;
}

uint32_t SysTick::value_at(uint64_t t) const {
    if (!enabled_) return base_value_;
    const uint64_t elapsed = t - base_time_;
    if (elapsed <= base_value_) return base_value_ - static_cast<uint32_t>(elapsed);
    if (rvr_ == 0) return 0;  // a zero reload value stops the timer at its next wrap
    // The reload takes a tick of its own, hence the - 1 and a period of rvr_ + 1. From a count of
    // 3 with rvr_ 4, elapsed 3 gives 0, 4 gives 4 and 8 gives 0 again.
    const uint64_t k = elapsed - base_value_ - 1;
    return rvr_ - static_cast<uint32_t>(k % (uint64_t{rvr_} + 1));
}

uint64_t SysTick::next_zero_after(uint64_t t) const {
    if (!enabled_) return 0;
    uint64_t first;
    if (base_value_ > 0)
        first = base_time_ + base_value_;
    else if (rvr_ > 0)
        first = base_time_ + rvr_ + 1;  // a zero count reloads at the first tick
    else
        return 0;
    if (first > t) return first;
    if (rvr_ == 0) return 0;
    const uint64_t period = uint64_t{rvr_} + 1;
    // The result is strictly after t, so on_zero never books the same cycle again: first 10,
    // period 5 and t 10 give 15.
    return first + ((t - first) / period + 1) * period;
}

void SysTick::restart(uint32_t value) {
    base_value_ = value;
    base_time_ = now_();
    rearm();
}

void SysTick::rearm() {
    // The reload value only matters at the next wrap: keep the count where it is.
    const uint64_t t = now_();
    base_value_ = value_at(t);
    base_time_ = t;
    const uint64_t gen = ++generation_;
    const uint64_t at = next_zero_after(t);
    if (at) schedule_(at, [this, gen, at] { on_zero(gen, at); });
}

void SysTick::on_zero(uint64_t generation, uint64_t at) {
    if (generation != generation_) return;
    countflag_ = true;
    if (tickint_) pend_();
    const uint64_t gen = ++generation_;
    const uint64_t next = next_zero_after(at);
    if (next) schedule_(next, [this, gen, next] { on_zero(gen, next); });
}

void SysTick::write_csr(uint32_t v) {
    // Take the count before enabled_ changes: value_at returns the bare base value while the timer
    // is off, so stopping it would lose the cycles since base_time_.
    const uint32_t value = value_at(now_());
    enabled_ = v & kCsrEnable;
    tickint_ = v & kCsrTickInt;
    restart(value);
}

void SysTick::write_rvr(uint32_t v) {
    // The count now follows from the reload value it has counted with so far.
    const uint64_t t = now_();
    base_value_ = value_at(t);
    base_time_ = t;
    rvr_ = v & kMask24;
    rearm();
}

void SysTick::write_cvr(uint32_t) {
    countflag_ = false;
    restart(0);
}

}  // namespace brindle::sim
