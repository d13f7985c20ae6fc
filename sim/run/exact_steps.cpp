// Exact mode's hook before every instruction (run/exact_mode.h keeps its state): what is due is
// looked at, breakpoints and the end of a slice stop the core, and the instruction is charged.
// Members of Board (sim/board.h), kept in a file of their own by what they do.
#include "sim/board.h"

#include "sim/cpu/thumb.h"
#include "sim/periph/memory_map.h"

namespace brindle::sim {

void Board::set_exact(bool on) {
    exact_.set(on, core_, [this](uint32_t a, uint32_t) { on_exact_insn(a); });
    flush_code();
}

void Board::on_exact_insn(uint32_t addr) {
    if (exact_.stop.requested) {
        // A stop inside an IT block is put off to the end of the block: the instruction the stop
        // was meant for, and this one, run after all.
        if (!exact_.stop.counted) charge_exact_insn(exact_.stop.addr);
        exact_.stop.counted = true;
        if (exact_.on_insn) exact_.on_insn(addr);
        charge_exact_insn(addr);
        resume_pc_.reset();  // the emulator's own PC is right after such a stop
        hint_inside_it_block(addr);
        return;
    }
    if (addr == Rom::kCallReturn || internal_run_) return;  // the call-return hook stops here; nothing runs
    if (exceptions_.model().any_pending() && exceptions_.takeable()) request_stop();
    if (debug_points_.breakpoint_at(addr) && !stop_.has(StopState::Reason::Breakpoint)) {
        stop_.raise(StopState::Reason::Breakpoint);
        exact_.stop.requested = true;
        exact_.stop.counted = true;  // an instruction deferred past a breakpoint counts only itself
        resume_pc_ = addr;
        core_.stop();
        return;
    }
    // A ROM service's handler has already run for its entry instruction: stopping here would run
    // it twice. Its effects are looked at from the next instruction on.
    if ((clock().now() >= slice_end_ || stop_.halt_requested()) && rom_.service_at(addr) < 0) {
        exact_.stop.requested = true;
        if (exact_.inside_it_block(addr)) {
            // The emulator runs the rest of the block, this instruction included (even when it is the
            // block's last), and stops after it: count it now and resume where the emulator stopped.
            exact_.stop.counted = true;
            if (exact_.on_insn) exact_.on_insn(addr);
            charge_exact_insn(addr);
            resume_pc_.reset();
            hint_inside_it_block(addr);
        } else {
            exact_.stop.counted = false;
            exact_.stop.addr = addr;
            resume_pc_ = addr;
        }
        core_.stop();
        return;
    }
    // The accesses that must be aligned and the hints are acted on here, in instruction order.
    const bool hooked = insn_hooks_.count(addr) != 0;
    const bool hint = hooked && blocks_.insn(addr).cls == cycles::Class::Hint;
    if (hooked && !hint) {
        const std::array<uint8_t, 4> code = insn_code(addr);
        const auto [hw1, hw2] = thumb::halfwords(code);
        // (The MSR to CONTROL and MRS of a mask hooks act from their own hooks in both modes.)
        if (thumb::must_be_aligned(hw1, hw2) && !on_aligned_access(addr, code)) return;  // it does not run now
    }
    exact_.ran(addr);
    if (exact_.on_insn) exact_.on_insn(addr);
    charge_exact_insn(addr);
    if (hint) on_hint(addr);
}

void Board::hint_inside_it_block(uint32_t addr) {
    // A stop put off to the end of an IT block lets the instructions up to there run: a WFE, YIELD
    // or SEV among them is still the board's (the emulator ends its run at a WFE or YIELD; a WFI
    // there completes at once, as it may).
    if (!insn_hooks_.count(addr) || blocks_.insn(addr).cls != cycles::Class::Hint) return;
    const auto [hw1, hw2] = thumb::halfwords(insn_code(addr));
    if (!thumb::is_wfi(hw1, hw2)) on_hint(addr);
}

void Board::step(uint64_t n) {
    if (!exact_.on()) set_exact(true);
    // One instruction a run: a run to the next cycle ends after the first instruction (or the
    // exception entry) that reaches it.
    for (uint64_t i = 0; i < n && parked() == Parked::No; ++i) run_until(clock().now() + 1);
}

void Board::charge_exact_insn(uint32_t addr) {
    const cycles::Insn& in = blocks_.insn(addr);
    block_clock_.charge_exact(addr, in, run_cycles(in));
}

}  // namespace brindle::sim
