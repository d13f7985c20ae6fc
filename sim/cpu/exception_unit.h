#pragma once
// The core's exception unit: what is pending and active (through the interrupt controller), the
// faults waiting to be taken, lockup, and exception entry and return on the emulated core. Entry
// pushes the frame, sets EXC_RETURN, IPSR and the vector's address; return pops it when the
// emulator reports a branch to an EXC_RETURN value. Exceptions are taken between emulator runs.
#include <cstdint>
#include <functional>

#include "sim/cpu/core.h"
#include "sim/periph/nvic.h"

namespace brindle::sim {

class ExceptionUnit {
public:
    // now: board time, for the observers.
    ExceptionUnit(Core& core, Nvic& nvic, const uint64_t& now) : core_(core), nvic_(nvic), now_(now) {}

    // The core's exception state out of reset: thread mode, privileged, main stack, PRIMASK clear,
    // nothing pending or active, no fault, no lockup.
    void reset();

    bool primask() const;
    // An exception would be taken now.
    bool takeable() const { return nvic_.next_to_take(primask()) != 0; }
    void pend(unsigned exception) { nvic_.set_pending(exception); }

    // A synchronous fault (bad access, undefined instruction, lost Thumb bit): a hard fault is
    // taken at the next boundary, or the core locks up if it cannot be.
    void pend_fault() { fault_pending_ = true; }
    bool fault_pending() const { return fault_pending_; }
    bool locked_up() const { return lockup_; }

    // Between runs: the pending fault or the highest-priority takeable exception is entered.
    void take_pending();
    // The emulator stopped on an exception-causing instruction (its interrupt number). Returns
    // true when the run has to stop so that what it raised is taken.
    bool on_emulator_interrupt(uint32_t intno);

    uint64_t taken() const { return taken_; }
    // Entry (true) and return (false) with board time and exception number.
    std::function<void(uint64_t cycle, unsigned exception, bool enter)> on_exception;
    // The board pushed a frame (lowest address, bytes).
    std::function<void(uint32_t addr, uint32_t bytes)> on_frame_push;

    // Writing the status register back makes the translator notice a change of handler mode.
    void refresh_mode();

private:
    void enter(unsigned exception);
    void exit(uint32_t exc_return);

    Core& core_;
    Nvic& nvic_;
    const uint64_t& now_;
    bool fault_pending_ = false;
    bool lockup_ = false;
    uint64_t taken_ = 0;
};

}  // namespace brindle::sim
