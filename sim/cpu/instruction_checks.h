#pragma once
// Checks the emulator does not make before an instruction runs: floating-point access CPACR
// does not grant (NOCP), floating-point state a lazily reserved frame is still waiting for
// (stored before the instruction, a cycle a word), CONTROL.FPCA with automatic state
// preservation off (the emulator sets it regardless), and CCR's divide-by-zero and
// unaligned-access traps. Instructions are looked at one by one, by a code hook, only while one
// of these can apply.
#include <cstdint>
#include <functional>
#include <optional>

#include "sim/cpu/core.h"
#include "sim/cpu/exception_unit.h"

namespace brindle::sim {

class InstructionChecks {
public:
    struct Handlers {
        std::function<bool(uint32_t addr, uint32_t len)> readable;          // code may be read there
        std::function<void(uint32_t addr, FaultCause cause)> fault_before;  // the instruction faults instead of running
        std::function<void(uint64_t cycles)> charge;                        // time the core spends before it
        std::function<void()> flush;                                        // drops translated code
    };
    InstructionChecks(Core& core, ExceptionUnit& exceptions, Handlers handlers)
        : core_(core), exceptions_(exceptions), on_(std::move(handlers)) {}

    // Some check can apply with the state as it is now.
    bool wanted() const;
    bool on() const { return static_cast<bool>(hook_); }
    // Turns the look at every instruction on or off as wanted() says.
    void update();
    // At an instruction boundary: CONTROL.FPCA back to what it was before the last FP
    // instruction when automatic preservation is off.
    void settle_fpca();

private:
    void check(uint32_t addr);
    Core& core_;
    ExceptionUnit& exceptions_;
    Handlers on_;
    Core::Hook hook_;
    std::optional<uint32_t> control_before_fp_;
};

}  // namespace brindle::sim
