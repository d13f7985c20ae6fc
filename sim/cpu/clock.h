#pragma once
// Board time: core cycles at the system clock since power-on. The board owns the one clock and is
// its one writer; the bus, the exception unit and the memory records read it. Time is charged
// ahead (a block whole when it starts), so whatever is looked at in the middle of what was charged
// (a peripheral access, a ROM service, an event served inside a block) happens at an earlier
// time: Clock::At puts the clock there for as long as it lives and back afterwards, keeping what
// was charged meanwhile. Nothing else sets the clock back but taking back a charge for what did
// not run.
#include <algorithm>
#include <cstdint>

namespace brindle::sim {

class Clock {
public:
    uint64_t now() const { return now_; }
    // Charges cycles (wrapping as unsigned arithmetic does, as a charge with a negative part
    // folded in expects).
    void advance(uint64_t cycles) { now_ += cycles; }
    // Takes back a charge for what did not run; never below 0.
    void take_back(uint64_t cycles) { now_ -= std::min(now_, cycles); }
    // Lets time pass up to t (sleep, lockup, a skipped idle loop); an earlier t changes nothing.
    void pass_to(uint64_t t) { now_ = std::max(now_, t); }
    // Board time starts again (a power-on reset).
    void restart() { now_ = 0; }

    // Board time is `t` while this lives; afterwards it is the time outside again, plus what was
    // charged meanwhile (a ROM service's own cost; less what was taken back). Scopes nest.
    class [[nodiscard]] At {
    public:
        At(Clock& clock, uint64_t t) : clock_(clock), outside_(clock.now_), at_(t) { clock.now_ = t; }
        ~At() { clock_.now_ = outside_ + (clock_.now_ - at_); }
        At(const At&) = delete;
        At& operator=(const At&) = delete;

    private:
        Clock& clock_;
        uint64_t outside_, at_;
    };

private:
    uint64_t now_ = 0;
};

}  // namespace brindle::sim
