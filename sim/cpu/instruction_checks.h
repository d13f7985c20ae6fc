#pragma once
// Checks the emulator does not make before an instruction runs: floating-point access CPACR
// does not grant (NOCP), floating-point state a lazily reserved frame is still waiting for
// (stored before the instruction, a cycle a word), CONTROL.FPCA with automatic state
// preservation off (the emulator sets it regardless), and CCR's divide-by-zero and
// unaligned-access traps. The floating-point checks are made by a hook on each floating-point
// instruction, put there once when the board first decodes its block, which looks only while a
// check can apply: turning them on and off (a lazily reserved frame comes and goes with every
// exception that interrupts FP code) keeps every translation. All instructions are looked at one by
// one, by a code hook on all code, only while a trap, CONTROL.FPCA without automatic preservation or
// an FPU closed by CPACR needs it.
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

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
    // The floating-point instructions of a block carry their check hook; a block's are hooked once
    // (its translation has to be made again to see them). forget_code(): code was rewritten.
    bool fp_hooked(const std::vector<uint32_t>& fp) const;
    void hook_fp(const std::vector<uint32_t>& fp);
    void forget_code() { fp_hooks_.clear(); }

private:
    void check(uint32_t addr);
    void check_fp(uint32_t addr);
    std::unordered_map<uint32_t, Core::Hook> fp_hooks_;
    Core& core_;
    ExceptionUnit& exceptions_;
    Handlers on_;
    Core::Hook hook_;
    std::optional<uint32_t> control_before_fp_;
};

}  // namespace brindle::sim
