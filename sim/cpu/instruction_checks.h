#pragma once
// Checks the emulator does not make before an instruction runs: floating-point access CPACR
// does not grant (NOCP), floating-point state a lazily reserved frame is still waiting for
// (stored before the instruction, a cycle a word), CONTROL.FPCA with automatic state
// preservation off (the emulator sets it regardless), and CCR's divide-by-zero and
// unaligned-access traps. While a lazily reserved frame waits, only the first floating-point
// instruction of each block needs a look (it writes the frame): the board looks when the block
// starts with one, and a hook of its own on it does otherwise, put there once when the block is
// first decoded. Turning the look on and off (a reserved frame comes and goes with every exception
// that interrupts FP code) so keeps every translation. All instructions are looked at one by one,
// by a code hook on all code, only while a trap, CONTROL.FPCA without automatic preservation or an
// FPU closed by CPACR needs it.
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "sim/cpu/core.h"
#include "sim/cpu/exception_unit.h"

namespace brindle::sim {

class InstructionChecks {
public:
    struct Owner {
        std::function<bool(uint32_t addr, uint32_t len)> readable;          // code may be read there
        std::function<void(uint32_t addr, FaultCause cause)> fault_before;  // the instruction faults instead of running
        std::function<void(uint64_t cycles)> charge;                        // time the core spends before it
        std::function<void()> flush;                                        // drops translated code
        std::function<void(uint32_t addr)> stop_before;                     // the instruction runs in a later run
    };
    InstructionChecks(Core& core, ExceptionUnit& exceptions, Owner owner)
        : core_(core), exceptions_(exceptions), owner_(std::move(owner)) {}

    // Some check can apply with the state as it is now.
    bool wanted() const;
    bool on() const { return static_cast<bool>(hook_); }
    // Turns the look at every instruction on or off as wanted() says.
    void update();
    // At an instruction boundary: CONTROL.FPCA back to what it was before the last FP
    // instruction when automatic preservation is off.
    void settle_fpca();
    // Before the first floating-point instruction of a block (at addr) runs, from a hook of its own
    // on it (hooked once: its block's translation has to be made again to see it), or from the
    // block's start when it is the first instruction. forget_code(): code was rewritten.
    void check_fp(uint32_t addr);
    bool fp_hooked(uint32_t addr) const { return fp_hooks_.count(addr) != 0; }
    void hook_fp(uint32_t addr);
    void forget_code() { fp_hooks_.clear(); }
    // Right before the core runs from pc. The emulator creates a floating-point context on its
    // own terms (whenever CONTROL.FPCA is clear, with zero defaults): an FP instruction that must
    // create one with FPDSCR's defaults, or must not create one (automatic preservation off) while
    // FPSCR holds what the emulator would clear, runs in a run of its own that starts with FPCA
    // (and FPSCR's defaults) already as they are to be. Until then nothing is changed, so an
    // exception taken first sees the state as it is.
    void before_run(uint32_t pc);

private:
    void check(uint32_t addr);
    std::unordered_map<uint32_t, Core::Hook> fp_hooks_;
    Core& core_;
    ExceptionUnit& exceptions_;
    Owner owner_;
    Core::Hook hook_;
    std::optional<uint32_t> control_before_fp_;
    struct Lend {
        uint32_t addr;
        uint32_t control, fpscr;  // as they were, to put back if the instruction does not run now
        bool keep;                // a new context: FPCA stays set once the instruction has run
    };
    std::optional<uint32_t> lend_at_;  // the FP instruction the core was stopped before for it
    std::optional<Lend> lent_;         // applied for the run about to start
};

}  // namespace brindle::sim
