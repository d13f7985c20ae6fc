// The board's hooks into the emulator and what its block hook does: charging each block of code
// as it starts (cpu/block_clock.h), the loop fast path for a pure loop's further iterations, idle
// warp, the cuts and the events served inside a block, the hooks that add run-time costs, the
// costs of exception entry and return, the time of a register access inside a block charged
// whole, and stopping the core before an instruction.
// Members of Board (sim/board.h), kept in a file of their own by what they do.
#include "sim/board.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "sim/cpu/armv7m.h"
#include "sim/cpu/thumb.h"
#include "sim/cpu/thumb_access.h"
#include "sim/periph/memory_map.h"

namespace brindle::sim {

void Board::install_hooks() {
    emulator_hooks_.push_back(core_.add_block_hook(
        [](void* board, uint32_t a, uint32_t s) { static_cast<Board*>(board)->on_block(a, s); }, this));
    emulator_hooks_.push_back(
        core_.add_code_hook(rom_.slots().base, rom_.slots().last(), [this](uint32_t a, uint32_t) { on_rom_slot(a); }));
    emulator_hooks_.push_back(core_.add_code_hook(Rom::kCallReturn, Rom::kCallReturn + 1, [this](uint32_t a, uint32_t) {
        stop_.raise(StopState::Reason::CallReturned);
        uncount_from(a);
        stop_before(a);
    }));
    emulator_hooks_.push_back(core_.add_intr_hook([this](uint32_t intno) { on_interrupt(intno); }));
    invalid_access_hook_ = core_.add_invalid_access_hook([this](const Core::InvalidAccess& a) {
        if (unprivileged_.lets_through(a.addr, a.width, a.write)) return true;
        if (!invalid_access_) invalid_access_ = a;
        return false;
    });
    emulator_hooks_.push_back(core_.add_code_hook(Rom::kMissingStubs, Rom::kMissingStubsEnd - 1,
                                                  [this](uint32_t a, uint32_t) { on_missing_service(a); }));
    flush_code();
}

// Inlined: the block hook asks for every block.
[[gnu::always_inline]] inline bool Board::place_missing_hooks(const BlockInfo& info, uint32_t addr) {
    // Only a fresh translation picks hooks up: the block does not run now.
    if (fp_unhooked(info, addr))
        hook_fp(info);
    else if (info.hooked_insns && !block_hooked(info))
        hook_block(info);
    else
        return false;
    stop_before(addr);
    return true;
}

void Board::on_block(uint32_t addr, uint32_t size) {
    if (internal_run_) return;  // the board's own CLREX
    const BlockClock::Repeat& r = run_.repeat;
    if (!exact_.on() && !sleep_.asleep() && addr == r.addr && size == r.size &&
        block_clock_.now() + r.cycles <= slice_end_ && !warp_.enabled && !stop_.halt_requested() &&
        block_clock_.last_ran(r.last)) {
        // The block runs again straight after itself, as it did the last time: it costs the same.
        // It is pure, so it cannot have made an exception takeable; events and register writes
        // that can end the slice above. (An iteration with an event due inside takes the long way.)
        block_clock_.charge_repeat(r, size);
        return;
    }
    on_other_block(addr, size);
}

void Board::on_other_block(uint32_t addr, uint32_t size) {
    if (sleep_.asleep()) {
        // Asleep on exit from a handler: the emulator carries on after the return (a stop with a
        // PC write in the same hook is lost), but the thread's code does not run.
        stop_before(addr);
        return;
    }
    if (exceptions_.entering()) {
        // The first block of a handler a return tail-chained into inside the run. What is due
        // before its first instruction may arrive late, on the same frame, which the run loop
        // decides; with nothing due the handler starts here, and what comes later preempts it.
        if (events_.next_time() <= clock().now()) {
            stop_before(addr);
            return;
        }
        exceptions_.core_runs();
    }
    if (exact_.on()) {
        const BlockInfo& info = blocks_.at(addr, size);  // decoded for the instruction hooks
        if (place_missing_hooks(info, addr)) return;
        block_clock_.enter_exact_block(addr);               // counted instruction by instruction
        if (info.first_fp == addr) checks_.check_fp(addr);  // it is about to run
        return;
    }
    // An exception made takeable by the block before (CPSIE, MSR to a mask, a register write) is
    // taken before this block's first instruction (unless the core runs to an instruction further
    // on first, where what made it takeable was due).
    if (!cut_running_ && exceptions_.model().any_pending() && exceptions_.takeable() && rom_.service_at(addr) < 0) {
        stop_before(addr);
        return;
    }
    // A ROM service's entry instruction is no boundary to stop at, in block mode as in exact mode:
    // its service acts as it starts, and what is due is looked at after it.
    if ((clock().now() >= slice_end_ || stop_.halt_requested()) && rom_.service_at(addr) < 0 &&
        !serve_events_inline()) {
        stop_before(addr);  // this block does not run
        return;
    }
    const BlockInfo& info = blocks_.at(addr, size);
    const cycles::Block& bt = info.timing;
    if (place_missing_hooks(info, addr)) return;
    if (bt.dynamic && !instrumented(info)) {
        // Its run-time costs need hooks, which only a fresh translation picks up.
        instrument(bt);
        stop_before(addr);
        return;
    }
    const int arrive = block_clock_.arrive(bt.insns.front());
    bool skipped_turns = false;
    if (warp_.enabled) {
        // An iteration costs the block and the refill of the branch back to its start, exactly what
        // running it would charge; a block with run-time costs inside is never skipped.
        const int64_t cost = bt.dynamic ? 0 : int64_t{bt.cycles} + arrive;
        const uint64_t iteration = uint64_t(std::max<int64_t>(cost, 0));
        const bool dirty = bus_.take_activity();
        const uint64_t skipped = rom_.is_wait_loop(addr) && !dirty && warp_.repeats(addr, size) && rom_wait_spins()
                                     ? warp_.skip_known_wait(addr, size, iteration, clock().now(), slice_end_)
                                     : warp_.skip(addr, size, info, iteration, dirty, clock().now(), slice_end_);
        clock().advance(skipped);
        skipped_turns = skipped != 0;
        if (skipped) block_clock_.count(warp_.last_iterations() * bt.insns.size());
        if (skipped && clock().now() > slice_end_) {
            // It landed past an event, which falls inside the last iteration skipped.
            if (const uint32_t at = serve_inside(bt, clock().now() - iteration, arrive, clock().now(), true)) {
                if (stop_inside_skipped(bt, iteration, arrive, at)) return;
                // The last iteration runs after all, up to there.
                clock().take_back(iteration);
                block_clock_.uncount(bt.insns.size());
                warp_.give_back(iteration);
                run_.cut = RunState::Cut{addr, at};
                stop_before(addr);
                return;
            }
        }
        if (skipped && clock().now() >= slice_end_ && !serve_events_inline()) {
            stop_before(addr);
            return;
        }
    }
    if (const uint64_t end = clock().now() + uint64_t(int64_t{bt.cycles} + arrive); slice_end_ < end && !cut_running_) {
        if (const uint32_t at = serve_inside(bt, clock().now(), arrive, end, false)) {
            // The block runs again on its own, up to there.
            run_.cut = RunState::Cut{addr, at};
            stop_before(addr);
            return;
        }
    }
    warp_.ran(addr, size);
    // A pure block entered from its own end (a loop) with nothing that varies at run time costs
    // the same every further time round: the next iterations take the short way above.
    const cycles::Insn& last = bt.insns.back();
    const bool loops =
        block_clock_.reenters(bt, addr, size) && info.pure && info.hints.empty() && !bt.dynamic && !last.governed;
    run_.repeat =
        loops ? BlockClock::Repeat{addr, size, last.addr, uint64_t(int64_t{bt.cycles} + arrive), bt.insns.size()}
              : BlockClock::Repeat{};
    block_clock_.charge_block(bt, addr, size, arrive);
    if (info.first_fp == addr) checks_.check_fp(addr);  // it is about to run
    uint32_t flags = 0;
    if (warp_.enabled && !skipped_turns && rom_.is_wait_loop(addr) && wait_turn_goes_round(bt, flags))
        stand_in_for_wait_turn(addr, size, flags);
}

bool Board::block_hooked(const BlockInfo& info) const {
    if (info.insns_hooked) return true;
    for (uint32_t a : info.hints)
        if (!insn_hooks_.count(a)) return false;
    for (uint32_t a : info.aligned)
        if (!insn_hooks_.count(a)) return false;
    for (uint32_t a : info.control_writes)
        if (!insn_hooks_.count(a)) return false;
    for (uint32_t a : info.mask_reads)
        if (!insn_hooks_.count(a)) return false;
    info.insns_hooked = true;
    return true;
}

bool Board::fp_unhooked(const BlockInfo& info, uint32_t addr) const {
    // Asked for every block: what the block cache remembers saves a look in the hooks' table.
    if (!info.first_fp || *info.first_fp == addr || info.fp_hooked) return false;
    info.fp_hooked = checks_.fp_hooked(*info.first_fp);
    return !info.fp_hooked;
}

bool Board::serve_events_inline() {
    // Events that only change peripheral state (a character leaving the UART, an edge that the
    // timer ignores) are handled here, at the block boundary, without leaving the emulator: the
    // block then runs with the new state, exactly as it would after a stop and a restart. The run
    // stops only when something needs the core: an exception to take, a halt, the end of the run.
    if (stop_.halt_requested() || exceptions_.fault_pending() || exceptions_.locked_up() || stop_.any()) return false;
    // A handler entered by a tail-chain inside the run that has not started: what arrives before
    // its first instruction is a late arrival, which the run loop takes.
    if (exceptions_.entering()) return false;
    if (clock().now() >= run_limit_) return false;
    events_.run_due(clock().now());
    if (stop_.halt_requested() || exceptions_.fault_pending() || exceptions_.takeable()) return false;
    if (reset_requested_ || checks_.wanted() != checks_.on()) return false;  // the core needs the board
    slice_end_ = std::min(run_limit_, events_.next_time());
    // State may have changed under a polling loop: it has to prove itself idle afresh.
    warp_.forget();
    bus_.clear_activity();
    return clock().now() < slice_end_;
}

bool Board::rom_wait_spins(uint32_t* flags) {
    // The ROM's transmit wait polls the flag register of the UART whose base is in r0: while the
    // FIFO-full bit is set, nothing but an event can end the loop. r0 is the base the service was
    // called with, unless an exception came in between (a handler may have called it too).
    if (!run_.wait_base) run_.wait_base = core_.reg(UC_ARM_REG_R0);
    uint32_t fr = 0;
    if (run_.wait_flags)
        fr = *std::exchange(run_.wait_flags, std::nullopt);
    else if (!bus_.peek(*run_.wait_base + Uart::kFr, fr))
        return false;
    if (flags) *flags = fr;
    return fr & Rom::kWaitFlag;
}

bool Board::wait_turn_goes_round(const cycles::Block& b, uint32_t& flags) {
    // The turn's first instruction reads the flag register, which nothing changes before it: the
    // FIFO is full now, so the turn goes round. Nothing comes between it and the next turn when
    // no event, stop or cut run is due before the next turn starts (the turn is charged up to
    // there) and nothing outside the board watches it run: a hook on the ROM's code, a breakpoint,
    // a probe of the flag register.
    if (standing_in_ || cut_running_ || clock().now() >= slice_end_ || stop_.halt_requested() || observed_ ||
        debug_points_.any_breakpoint() || b.insns.front().cls != cycles::Class::Load)
        return false;
    return rom_wait_spins(&flags) && !probes_.watches(*run_.wait_base + Uart::kFr);
}

void Board::stand_in_for_wait_turn(uint32_t addr, uint32_t size, uint32_t flags) {
    // The turn's one access is logged as its load makes it, at the load's time; then the next
    // turn's block hook is taken up here, as the emulator would call it after this turn.
    const uint32_t fr = *run_.wait_base + Uart::kFr;
    if (logs_.on) {
        const Clock::At at = at_access(fr, 4, false);
        bus_.log_read(fr, 4, flags);
    }
    standing_in_ = true;
    run_.wait_flags = flags;
    on_other_block(addr, size);
    run_.wait_flags.reset();
    standing_in_ = false;
    if (!resume_pc_) return;  // the emulator runs the block: the last turn, which sets the registers
    // The core stops before the block runs again, at its start or inside a turn idle warp skipped:
    // its registers are those the turns leave, as if this one had run.
    const Rom::WaitTurnState t = Rom::wait_turn_state(flags);
    const int ids[] = {kCoreRegs[Rom::kWaitFlagsReg], kCoreRegs[Rom::kWaitTestReg]};
    const uint32_t values[] = {t.flags_reg, t.test_reg};
    core_.set_regs(ids, values, 2);
    const uint32_t xpsr = core_.reg(UC_ARM_REG_XPSR);
    core_.set_reg(UC_ARM_REG_XPSR_NZCVQG, (xpsr & ~Rom::kWaitTurnFlags) | t.nzc);
}

// Divides and the instructions of IT blocks that cost more when they run have hooks that add the
// rest of their cost (the block charged their fewest cycles).

bool Board::instrumented(const BlockInfo& info) const {
    if (info.timing_hooked) return true;
    for (const auto& in : info.timing.insns)
        if (in.needs_hook() && !timed_hooks_.count(in.addr)) return false;
    info.timing_hooked = true;
    return true;
}

void Board::instrument(const cycles::Block& b) {
    for (const auto& in : b.insns)
        if (in.needs_hook() && !timed_hooks_.count(in.addr))
            timed_hooks_.emplace(
                in.addr, core_.add_code_hook(in.addr, in.addr, [this](uint32_t a, uint32_t) { on_timed_insn(a); }));
    flush_after_run_.emplace_back(b.insns.front().addr, b.insns.back().next());
}

uint32_t Board::serve_inside(const cycles::Block& b, uint64_t begin, int arrive, uint64_t end, bool skipped) {
    return block_clock_.serve_inside(b, begin, arrive, end, skipped, slice_end_, known_,
                                     [this] { return serve_events_inline(); });
}

bool Board::stop_inside_skipped(const cycles::Block& b, uint64_t iteration, int arrive, uint32_t at) {
    // Idle warp skipped the iteration the core has to be stopped inside: when the state there is
    // known (it is the loop's own), the core is put there without running anything.
    if (!loop_state_known_at(b, at)) return false;
    warp_.give_back(block_clock_.stop_inside_skipped(b, iteration, arrive, at));
    stop_before(at);
    return true;
}

uint64_t Board::run_cycles(const cycles::Insn& in) const {
    // An instruction's cycles when it runs, its data-dependent part included.
    if (in.cls == cycles::Class::Divide)
        return cycles::divide_cycles(core_.reg(kCoreRegs[in.div_n & 15]), core_.reg(kCoreRegs[in.div_m & 15]),
                                     in.div_signed);
    return in.governed ? cycles::governed_cycles(in) : in.cycles;
}

void Board::on_timed_insn(uint32_t addr) {
    if (exact_.on()) return;  // exact mode charges every instruction itself
    const cycles::Insn& in = blocks_.insn(addr);
    block_clock_.charge_rest(in, run_cycles(in));
}

void Board::on_exception_transition(const TransitionInfo& t) {
    run_.wait_base.reset();
    unprivileged_.sync();   // handler mode is privileged; thread mode as CONTROL.nPRIV says
    monitor_stale_ = true;  // entry and return clear the local exclusive monitor
    // Observers see an entry at the moment it is taken (stacking, the vector fetch and the
    // handler's first fetch follow), and a return when it has completed.
    switch (t.kind) {
        case Transition::Entry:
            if (on_exception_) on_exception_(clock().now(), t.exception, true);
            clock().advance(cycles::kExceptionEntry + t.fp_words * cycles::kFpWordCycles);
            break;
        case Transition::LateArrival:
            // The frame stacked for the first exception serves the later one: no further cost. The
            // first one gives way (it is pending again) as its handler was to start.
            if (on_exception_ && t.from) on_exception_(clock().now(), t.from, false);
            if (on_exception_) on_exception_(clock().now(), t.exception, true);
            break;
        case Transition::TailChain:
            // From one handler straight into the next, without unstacking and stacking again (or
            // after an arrival abandoned the unstacking some cycles in).
            clock().advance(cycles::kTailChain + t.unstacked);
            if (on_exception_ && t.from) on_exception_(clock().now(), t.from, false);
            if (on_exception_) on_exception_(clock().now(), t.exception, true);
            break;
        case Transition::Return:
            clock().advance(cycles::kExceptionReturn + t.fp_words * cycles::kFpWordCycles);
            if (on_exception_) on_exception_(clock().now(), t.exception, false);
            break;
        case Transition::Lockup: break;
    }
    block_clock_.forget_last();
}

void Board::stop_before(uint32_t addr) {
    // The emulator's own program counter is only brought up to date at some block boundaries:
    // after a stop from a hook it may name an earlier block of a chain. Resume where we stopped.
    resume_pc_ = addr;
    core_.stop();
}

void Board::uncount_from(uint32_t addr) { block_clock_.uncount_from(addr, exact_.on()); }

void Board::on_interrupt(uint32_t intno) {
    if (exceptions_.on_emulator_interrupt(intno)) {
        if (exceptions_.take_sleep_on_exit()) sleep_.on_exit();
        request_stop();
        core_.stop();
    } else if (exceptions_.takeable()) {
        request_stop();  // tail-chain: the next exception is taken before the return address runs
    }
}

Clock::At Board::at_access(uint32_t addr, unsigned width, bool write) {
    return Clock::At{clock(), access_time(addr, width, write)};
}

uint64_t Board::access_time(uint32_t addr, unsigned width, bool write) {
    // Block mode charged the whole block before it ran. The access belongs to the first
    // instruction of the block, from the one that made the last access on, whose data covers addr
    // (the registers are those of the accessing instruction while the callback runs); it happens
    // at that instruction's time in exact mode: once its cycles are counted.
    // In exact mode the emulator's PC is the instruction's; in block mode the instruction is found
    // below, and the PC (the block's start) is asked for only where it is not.
    const uint64_t now = clock().now();
    const auto at_pc = [&] {
        access_pc_ = core_.reg(UC_ARM_REG_PC) & ~1u;
        return now;
    };
    if (exact_.on() || !block_clock_.block()) return at_pc();
    const auto& insns = block_clock_.block()->insns;
    auto charge_to = [&](size_t i, bool more) {
        access_pc_ = insns[i].addr;
        return block_clock_.access_by(i, more);
    };
    const size_t cursor = block_clock_.access_cursor();
    size_t only = insns.size(), candidates = 0;
    for (size_t i = cursor; i < insns.size(); ++i)
        if (moves_data(insns[i]) && candidates++ == 0) only = i;
    if (candidates == 0) return at_pc();
    // One instruction left that moves data (a polling loop's load): it is that one.
    if (candidates == 1)
        return charge_to(only,
                         insns[only].cls == cycles::Class::Multiple || insns[only].cls == cycles::Class::LoadStorePair);
    std::array<uint32_t, 16> r{};
    core_.regs(kCoreRegs, r.data(), 16);
    for (size_t i = cursor; i < insns.size(); ++i) {
        if (!moves_data(insns[i])) continue;
        std::array<uint8_t, 4> code{};
        if (!readable(insns[i].addr, insns[i].size)) return at_pc();
        core_.read(insns[i].addr, code.data(), insns[i].size);
        r[15] = insns[i].addr;
        const auto a = thumb::data_access(code, r);
        if (!a || a->write != write || addr - a->addr >= a->bytes) continue;
        // The next access is this instruction's again only while its data goes on above this one
        // (a multiple, or a doubleword), else the next instruction's.
        return charge_to(i, addr + width < a->addr + a->bytes);
    }
    return at_pc();
}

}  // namespace brindle::sim
