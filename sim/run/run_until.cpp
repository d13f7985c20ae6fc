// The run loop: slices of emulation between scheduled events, the events, pending exceptions,
// sleep and lockup between slices, what the emulator's stop says (a fault, a hint it does not run);
// where the core rests; running to an address and calling a function of the image.
// Members of Board (sim/board.h), kept in a file of their own by what they do.
#include "sim/board.h"

#include <algorithm>
#include <fmt/format.h>

#include "sim/cpu/armv7m.h"
#include "sim/cpu/fault_locator.h"
#include "sim/errors.h"
#include "sim/periph/memory_map.h"

namespace brindle::sim {

namespace {
constexpr uint64_t kNever = EventQueue::kNever;
}  // namespace

bool Board::at_self_branch(uint32_t pc) const {
    if (!map::kFlash.contains(pc, 2)) return false;
    uint16_t hw = 0;
    core_.read(pc, &hw, 2);
    return hw == armv7m::kSelfBranch;
}

Parked Board::parked() const {
    if (exceptions_.locked_up()) return Parked::Lockup;
    const uint32_t p = core_.reg(UC_ARM_REG_PC);
    if (!at_self_branch(p)) return Parked::No;
    // A branch to itself is where the core rests: what it is handling says why (no symbol needed).
    switch (exceptions_.current()) {
        case 0: return Parked::AfterMain;  // thread mode: the loop the runtime enters should main return
        case exc::kNmi: return Parked::Nmi;
        case exc::kHardFault:
        case exc::kMemManage:
        case exc::kBusFault:
        case exc::kUsageFault: return Parked::Fault;
        default: return Parked::Default;
    }
}

StopReason Board::run_until(uint64_t limit) {
    stop_.clear();
    run_.wait_base.reset();  // a debugger may have changed the registers between runs
    for (;;) {
        // Events after the end of the run wait for the next run, even when the last instruction
        // ran past it.
        events_.run_due(std::min(clock().now(), limit));
        if (auto reason = stop_.first()) {
            switch (*reason) {
                case StopState::Reason::CallReturned: return StopReason::CallReturned;
                case StopState::Reason::Breakpoint: return StopReason::Breakpoint;
                case StopState::Reason::Watchpoint: return StopReason::Watchpoint;
            }
        }
        if (stop_.take_halt()) return StopReason::Halted;
        if (reset_requested_) reset(ResetKind::System);
        checks_.settle_fpca();
        // An exception due at the end of the run is taken by the next run: its entry takes time.
        if (clock().now() >= limit && parked() == Parked::No) return StopReason::Limit;
        // A WFI wake-up event (an exception that would be taken were PRIMASK clear) ends a sleep.
        // A WFE wakes on an event (which it consumes) or an exception that would be taken.
        sleep_.wake_if_due();
        // A block the core has to be stopped inside runs up to there first (what is due there is
        // taken there).
        if (run_.cut && run_.cut->from != (core_.reg(UC_ARM_REG_PC) & ~1u)) run_.cut.reset();
        if (!exceptions_.locked_up() && !run_.cut) exceptions_.take_pending();
        // An exception entered: what becomes pending while it is stacked (up to its handler's first
        // instruction) is looked at before that instruction, so that a higher-priority one arrives
        // late, on the same frame, instead of preempting the handler with a stacking of its own.
        if (exceptions_.entering() && events_.next_time() <= std::min(clock().now(), limit)) continue;
        checks_.update();
        const Parked where = parked();
        if (stop_when_parked_ && where != Parked::No && where != Parked::AfterMain) return StopReason::Parked;
        if (clock().now() >= limit) return StopReason::Limit;
        run_limit_ = limit;
        slice_end_ = std::min(limit, events_.next_time());
        const uint32_t pc = core_.reg(UC_ARM_REG_PC);
        if (exceptions_.locked_up()) {
            // Nothing runs until the next event: let board time jump to it.
            if (!exceptions_.takeable()) clock().pass_to(slice_end_);
            continue;
        }
        if (sleep_.asleep()) {
            // Asleep after a WFI: nothing runs until a wake-up event, which only an event brings.
            clock().pass_to(slice_end_);
            continue;
        }
        if (warp_.enabled && !exact_.on() && at_self_branch(pc)) {
            // Nothing can change until the next event: jump to the iteration of the loop at which
            // the board would have stopped.
            if (!exceptions_.takeable()) clock().pass_to(self_branch_warp_target(pc, slice_end_));
            continue;
        }
        // Events and exceptions happen between slices: a loop must prove itself idle afresh.
        warp_.forget();
        bus_.clear_activity();
        resume_pc_.reset();
        exact_.stop.requested = false;
        invalid_access_.reset();
        exceptions_.core_runs();
        hint_done_.reset();
        if (clear_monitor_) clear_exclusive_monitor();
        checks_.before_run(pc);
        bus_.sync_gates();  // clocks switched from outside (a test, the debugger) since the last run
        uc_err err;
        if (run_.cut) {
            // Run to the instruction alone: the block's translation, and the shorter one made for
            // this run, are dropped so that each is made afresh when next needed.
            const RunState::Cut cut = *std::exchange(run_.cut, std::nullopt);
            core_.flush_translations(cut.from, cut.to);
            cut_running_ = true;
            err = core_.start(pc, 0, cut.to);
            cut_running_ = false;
            core_.flush_translations(cut.from, cut.to);
        } else {
            err = core_.start(pc);
        }
        if (resume_pc_) core_.set_reg(UC_ARM_REG_PC, *resume_pc_ | 1u);
        if (mask_read_) {
            core_.set_reg(mask_read_->reg, mask_read_->value);
            mask_read_.reset();
        }
        for (const auto& [begin, end] : flush_after_run_) core_.flush_translations(begin, end);
        flush_after_run_.clear();
        // A WFE or YIELD inside an IT block, which the board completed but could not keep from the
        // emulator (a stop there waits for the block's end): the emulator ends its run after it.
        // (It reports an invalid instruction, or an exception it does not know.)
        const std::optional<uint32_t> hint_done = std::exchange(hint_done_, std::nullopt);
        const bool hint_ran =
            (err == UC_ERR_INSN_INVALID || err == UC_ERR_EXCEPTION) && hint_done && hint_done == resume_pc_;
        if (err != UC_ERR_OK && !hint_ran) {
            if (invalid_access_ && err != UC_ERR_FETCH_UNMAPPED && err != UC_ERR_FETCH_PROT) {
                // A load or store nothing answered: a precise bus fault at that instruction.
                locate_data_fault();
                if (invalid_access_->unmapped && unmodelled_.policy() != UnmodelledPolicy::Ignore)
                    if (auto a = bus_.no_block(invalid_access_->addr, invalid_access_->width, invalid_access_->write,
                                               invalid_access_->value)) {
                        a->pc = core_.reg(UC_ARM_REG_PC) & ~1u;
                        // At the instruction's end, as exact mode (which has charged it) sees it.
                        note_unmodelled(std::move(*a), block_clock_.insn_end(a->pc, exact_.on()));
                    }
                exceptions_.pend_fault(fault::kPreciserr, invalid_access_->addr);
            } else {
                exceptions_.on_emulator_error(err);  // undefined instruction, lost Thumb bit, bad fetch
            }
        }
        if (slice_end_ == kNever) slice_end_ = limit;
    }
}

uint64_t Board::self_branch_warp_target(uint32_t pc, uint64_t until) {
    return block_clock_.self_branch_target(blocks_.at(pc, 2).timing, until);
}

void Board::locate_data_fault() {
    if (exact_.on()) return;  // instruction by instruction the emulator's PC is exact
    const uint32_t start = core_.reg(UC_ARM_REG_PC) & ~1u;
    const uint32_t block_end = block_clock_.block_addr() + block_clock_.block_size();
    const uint32_t end = (start >= block_clock_.block_addr() && start < block_end) ? block_end : start + 64;
    std::array<uint32_t, 16> r{};
    core_.regs(kCoreRegs, r.data(), 16);
    const auto pc = sim::locate_data_fault(start, end, r, {invalid_access_->addr, invalid_access_->write},
                                           [this](uint32_t at, std::array<uint8_t, 4>& code) {
                                               if (!readable(at, 4)) return false;
                                               core_.read(at, code.data(), 4);
                                               return true;
                                           });
    if (!pc) return;
    uncount_from(*pc);
    core_.set_reg(UC_ARM_REG_PC, *pc | 1u);
}

bool Board::run_to(uint32_t addr, uint64_t max_cycles) {
    add_breakpoint(addr);
    const StopReason r = run_until(now() + max_cycles);
    remove_breakpoint(addr);
    return r == StopReason::Breakpoint && pc() == addr;
}

uint32_t Board::call(std::string_view symbol, std::vector<uint32_t> args, uint64_t max_cycles) {
    return call_addr(image_.address_of(symbol), std::move(args), max_cycles);
}

uint32_t Board::call_addr(uint32_t addr, std::vector<uint32_t> args, uint64_t max_cycles) {
    static constexpr int kSaved[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,     UC_ARM_REG_R3, UC_ARM_REG_R4,
                                     UC_ARM_REG_R5,  UC_ARM_REG_R6,   UC_ARM_REG_R7,     UC_ARM_REG_R8, UC_ARM_REG_R9,
                                     UC_ARM_REG_R10, UC_ARM_REG_R11,  UC_ARM_REG_R12,    UC_ARM_REG_SP, UC_ARM_REG_LR,
                                     UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK};
    uint32_t saved[std::size(kSaved)];
    for (size_t i = 0; i < std::size(kSaved); ++i) saved[i] = core_.reg(kSaved[i]);

    uint32_t sp = core_.reg(UC_ARM_REG_SP);
    // A stack with room below it, else the one the vector table gives.
    if (!map::kRam.contains(sp - 0x40, 0x40)) sp = core_.read32(map::kFlash.base);
    sp &= ~7u;
    if (args.size() > 4) {
        const uint32_t extra = static_cast<uint32_t>(args.size() - 4);
        sp = (sp - 4 * extra) & ~7u;
        for (uint32_t i = 0; i < extra; ++i) core_.write32(sp + 4 * i, args[4 + i]);
    }
    for (size_t i = 0; i < 4 && i < args.size(); ++i) core_.set_reg(UC_ARM_REG_R0 + static_cast<int>(i), args[i]);
    core_.set_reg(UC_ARM_REG_SP, sp);
    core_.set_reg(UC_ARM_REG_LR, Rom::kCallReturn | 1u);
    core_.set_reg(UC_ARM_REG_PC, addr | 1u);
    block_clock_.forget_last();  // a call starts afresh

    // The registers are put back however the call ends (returned, stopped, or failed in a hook),
    // unless it ends inside an exception it took (a fault's handler, lockup): registers alone
    // cannot take the core back out of that, so it stays where it stopped, as a debugger leaves
    // a called function that faulted.
    const unsigned level = exceptions_.current();
    auto restore = [&] {
        // The whole xPSR is read (the emulator cannot read the flags-only view); only its flags are put back.
        for (size_t i = 0; i < std::size(kSaved); ++i) {
            if (kSaved[i] == UC_ARM_REG_XPSR)
                core_.set_reg(UC_ARM_REG_XPSR_NZCVQG, saved[i]);
            else
                core_.set_reg(kSaved[i], kSaved[i] == UC_ARM_REG_PC ? (saved[i] | 1u) : saved[i]);
        }
    };
    StopReason r;
    try {
        r = run_until(now() + max_cycles);
    } catch (...) {
        if (!exceptions_.locked_up() && exceptions_.current() == level) restore();
        throw;
    }
    const uint32_t result = core_.reg(UC_ARM_REG_R0);
    if (r != StopReason::CallReturned) {
        const Parked where = parked();
        const std::string why = where != Parked::No       ? to_string(where)
                                : r == StopReason::Limit  ? "cycle limit"
                                : r == StopReason::Halted ? "halted"
                                                          : "a breakpoint or watchpoint";
        const bool left = exceptions_.locked_up() || exceptions_.current() != level;
        const std::string message =
            fmt::format("call to {} did not return (stopped at {}, {}{})", image_.describe(addr),
                        image_.describe(core_.reg(UC_ARM_REG_PC)), why, left ? "; the core is left there" : "");
        if (!left) restore();
        throw std::runtime_error(message);
    }
    restore();
    return result;
}

}  // namespace brindle::sim
