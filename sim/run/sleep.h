#pragma once
// The core asleep: after a WFI until a wake-up event (an exception that would be taken were
// PRIMASK clear), after a WFE until an event or such an exception, and on exit from a handler
// when SCR.SLEEPONEXIT is set (as after a WFI). Board time passes to the next scheduled event
// while nothing runs; only an event can bring what wakes the core.
#include "sim/cpu/exception_unit.h"

namespace brindle::sim {

class Sleep {
public:
    explicit Sleep(ExceptionUnit& exceptions) : exceptions_(exceptions) {}

    bool asleep() const { return asleep_; }
    // Out of reset: awake.
    void reset() { asleep_ = on_event_ = false; }

    // A WFI: false when a wake-up event is already there (it completes at once), else asleep.
    bool wfi() {
        if (exceptions_.wakes_from_wfi()) return false;
        asleep_ = true;
        on_event_ = false;
        return true;
    }
    // A WFE: with the event register set it clears it and goes on (false); else asleep.
    bool wfe() {
        if (exceptions_.take_event()) return false;
        asleep_ = true;
        on_event_ = true;
        return true;
    }
    // A return to thread mode with SLEEPONEXIT set.
    void on_exit() {
        asleep_ = true;
        on_event_ = false;
    }
    // Wakes when what ends this sleep has come (a WFE's event is consumed).
    void wake_if_due() {
        if (!asleep_ || !(on_event_ ? exceptions_.wakes_from_wfe() : exceptions_.wakes_from_wfi())) return;
        if (on_event_) exceptions_.take_event();
        asleep_ = false;
    }

private:
    ExceptionUnit& exceptions_;
    bool asleep_ = false;
    bool on_event_ = false;  // asleep in a WFE (else a WFI or on exit)
};

}  // namespace brindle::sim
