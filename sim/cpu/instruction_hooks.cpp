// Instructions the board acts on as they run, each with a hook of its own placed when its block is
// first seen: the hints (WFI, WFE, SEV, YIELD), the accesses that must be aligned and the exclusive
// monitor, MSR to CONTROL and MRS of a mask register, and the check before a block's first
// floating-point instruction.
// Members of Board (sim/board.h), kept in a file of their own by what they do.
#include "sim/board.h"

#include <fmt/format.h>

#include "sim/cpu/armv7m.h"
#include "sim/cpu/thumb.h"
#include "sim/cpu/thumb_access.h"
#include "sim/errors.h"

namespace brindle::sim {

std::array<uint8_t, 4> Board::insn_code(uint32_t addr) const {
    std::array<uint8_t, 4> code{};
    core_.read(addr, code.data(), readable(addr, 4) ? 4 : 2);
    return code;
}

void Board::hook_block(const BlockInfo& info) {
    for (uint32_t a : info.hints)
        if (!insn_hooks_.count(a))
            insn_hooks_.emplace(a, core_.add_code_hook(a, a, [this](uint32_t at, uint32_t) {
                if (!exact_.on()) on_hint(at);  // exact mode acts in instruction order
            }));
    for (uint32_t a : info.aligned) {
        if (insn_hooks_.count(a)) continue;
        // The instruction is decoded once, here; each time it runs only its base register is read.
        const std::array<uint8_t, 4> code = insn_code(a);
        insn_hooks_.emplace(a, core_.add_code_hook(a, a, [this, code](uint32_t at, uint32_t) {
            if (!exact_.on()) on_aligned_access(at, code);
        }));
    }
    for (uint32_t a : info.control_writes)
        if (!insn_hooks_.count(a))
            insn_hooks_.emplace(a, core_.add_code_hook(a, a, [this](uint32_t at, uint32_t) {
                unprivileged_.before_control_write(at);
            }));
    for (uint32_t a : info.mask_reads)
        if (!insn_hooks_.count(a))
            insn_hooks_.emplace(a, core_.add_code_hook(a, a, [this](uint32_t at, uint32_t) { on_mask_read(at); }));
    flush_after_run_.emplace_back(info.timing.insns.front().addr, info.timing.insns.back().next());
}

void Board::on_mask_read(uint32_t addr) {
    mask_read_ = unprivileged_.before_mask_read(addr);
    if (!mask_read_) return;
    const uint32_t next = addr + 4;
    uncount_from(next);
    stop_before(next);
}

void Board::hook_fp(const BlockInfo& info) {
    checks_.hook_fp(*info.first_fp);
    flush_after_run_.emplace_back(info.timing.insns.front().addr, info.timing.insns.back().next());
}

void Board::on_hint(uint32_t addr) {
    const auto [hw1, hw2] = thumb::halfwords(insn_code(addr));
    if (thumb::is_sev(hw1, hw2)) {
        exceptions_.send_event();  // and the emulator runs it as the no-op it is on one core
        return;
    }
    const uint32_t next = blocks_.insn(addr).next();
    hint_done_ = next;
    if (thumb::is_yield(hw1, hw2)) {
        // Nothing to do on a single core, but the emulator ends its run with an error there: it
        // never runs it, the core goes on after it.
        uncount_from(next);
        stop_before(next);
        return;
    }
    if (thumb::is_wfe(hw1, hw2)) {
        // The emulator does not take WFE for a hint: it never runs it. With the event register
        // set, WFE clears it and goes on; else the core sleeps after it until a wake-up event.
        sleep_.wfe();
        uncount_from(next);
        stop_before(next);
        return;
    }
    // WFI completes at once when a wake-up event is already there; otherwise the core sleeps
    // after it, and the run loop lets board time pass until one comes.
    if (!sleep_.wfi()) return;
    uncount_from(next);
    stop_before(next);
}

bool Board::on_aligned_access(uint32_t addr, const std::array<uint8_t, 4>& code) {
    const auto [hw1, hw2] = thumb::halfwords(code);
    // These instructions form their address from one base register alone.
    const unsigned rn = (hw1 & 0xF000) == 0xC000 ? (hw1 >> 8) & 7 : hw1 & 0xF;
    std::array<uint32_t, 16> r{};
    r[rn] = core_.reg(kCoreRegs[rn]);
    r[15] = addr;
    const auto a = thumb::data_access(code, r);
    if (!a) return true;
    const bool exclusive = thumb::is_exclusive(hw1, hw2);
    const bool misaligned = a->addr % (exclusive ? a->unit : 4);
    if (misaligned && thumb::is_fp(hw1, hw2)) {
        // Access to the FP unit is checked first (NOCP, by the instruction checks).
        if (exceptions_.fpu_closed()) return true;
    }
    if (misaligned) {
        // UNALIGNED whatever CCR.UNALIGN_TRP says, before anything is accessed.
        uncount_from(addr);
        stop_before(addr);
        exceptions_.pend_fault(fault::kUnaligned);
        return false;
    }
    if (!exclusive) return true;
    if (thumb::is_load_exclusive(hw1)) {
        monitor_stale_ = false;  // the monitor opens afresh
    } else if (monitor_stale_) {
        // An exception came between the LDREX and this STREX: the store must fail. The core stops
        // before it; the board's CLREX runs first, and then the STREX, which fails.
        monitor_stale_ = false;
        clear_monitor_ = true;
        uncount_from(addr);
        stop_before(addr);
        return false;
    }
    return true;
}

void Board::clear_exclusive_monitor() {
    clear_monitor_ = false;
    const uint32_t pc = core_.reg(UC_ARM_REG_PC);
    // Run to the instruction after it (a count would make the emulator drop all its translations);
    // its translation is made for this run alone.
    const uint32_t end = Rom::kClearMonitor + 4;
    internal_run_ = true;
    core_.flush_translations(Rom::kClearMonitor, end);
    const uc_err err = core_.start(Rom::kClearMonitor, 0, end);
    core_.flush_translations(Rom::kClearMonitor, end);
    internal_run_ = false;
    core_.set_reg(UC_ARM_REG_PC, pc);
    if (err != UC_ERR_OK) throw EmulatorError(fmt::format("emulator: the board's CLREX failed: {}", uc_strerror(err)));
}

}  // namespace brindle::sim
