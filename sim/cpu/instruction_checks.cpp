#include "sim/cpu/instruction_checks.h"

#include <array>
#include <utility>

#include "sim/cpu/armv7m.h"
#include "sim/cpu/cycle_model.h"
#include "sim/cpu/thumb.h"
#include "sim/cpu/thumb_access.h"
#include "sim/periph/memory_map.h"

namespace brindle::sim {

bool InstructionChecks::wanted() const {
    // All code is looked at while FPCA has to be put back after any instruction (the next one may
    // read CONTROL), a trap is set, or the FPU is closed to the code running (the instruction
    // that opens it may share a block with the first FP instruction after it). A lazily reserved
    // frame needs only the hooks on the FP instructions.
    const Scs& scs = exceptions_.scs();
    const uint32_t traps = scs::ccr::kDiv0Trp | scs::ccr::kUnalignTrp;
    if (!(scs.fpccr() & scs::fpccr::kAspen) || (scs.ccr() & traps)) return true;
    return exceptions_.fpu_closed();
}

void InstructionChecks::hook_fp(uint32_t addr) {
    if (!fp_hooks_.count(addr))
        fp_hooks_.emplace(addr, core_.add_code_hook(addr, addr, [this](uint32_t at, uint32_t) { check_fp(at); }));
}

void InstructionChecks::check_fp(uint32_t addr) {
    // The hook on all code looks at this instruction too while it is on.
    if (on() || !exceptions_.fp_checks_needed()) return;
    check(addr);
}

void InstructionChecks::update() {
    const bool want = wanted();
    if (want == on()) return;
    hook_ = want ? core_.add_code_hook(map::kFlashBase, map::kRomBase + map::kRomSize - 1,
                                       [this](uint32_t a, uint32_t) { check(a); })
                 : Core::Hook();
    owner_.flush();
}

void InstructionChecks::before_run(uint32_t pc) {
    if (!lend_at_) return;
    const uint32_t at = *std::exchange(lend_at_, std::nullopt);
    if (at != (pc & ~1u)) return;  // something else runs first (an exception): looked at again there
    const uint32_t control = core_.reg(UC_ARM_REG_CONTROL), fpscr = core_.reg(UC_ARM_REG_FPSCR);
    const bool aspen = exceptions_.scs().fpccr() & scs::fpccr::kAspen;
    lent_ = Lend{at, control, fpscr, aspen};
    if (aspen) {
        const uint32_t d = armv7m::fpscr::kContextDefaults;
        core_.set_reg(UC_ARM_REG_FPSCR, (fpscr & ~d) | (exceptions_.scs().fpdscr() & d));
    }
    core_.set_reg(UC_ARM_REG_CONTROL, control | armv7m::control::kFpca);
}

void InstructionChecks::settle_fpca() {
    if (lent_) {
        // Lent for an instruction that has not run: the state goes back as it was.
        core_.set_reg(UC_ARM_REG_CONTROL, lent_->control);
        core_.set_reg(UC_ARM_REG_FPSCR, lent_->fpscr);
        lend_at_ = lent_->addr;
        lent_.reset();
        return;
    }
    if (!control_before_fp_) return;
    const uint32_t fpca = armv7m::control::kFpca;
    const uint32_t now = core_.reg(UC_ARM_REG_CONTROL);
    if ((now & fpca) != (*control_before_fp_ & fpca))
        core_.set_reg(UC_ARM_REG_CONTROL, (now & ~fpca) | (*control_before_fp_ & fpca));
    control_before_fp_.reset();
}

void InstructionChecks::check(uint32_t addr) {
    if (lent_ && lent_->addr == addr) {
        // The instruction runs now with FPCA lent; without automatic preservation it goes back after.
        if (!lent_->keep) control_before_fp_ = lent_->control;
        lent_.reset();
        return;
    }
    settle_fpca();
    if (exceptions_.fault_pending()) return;
    std::array<uint8_t, 4> code{};
    if (!owner_.readable(addr, 4)) return;
    core_.read(addr, code.data(), 4);
    const auto [hw1, hw2] = thumb::halfwords(code);
    if (thumb::is_fp(hw1, hw2)) {
        if (exceptions_.fpu_closed()) return owner_.fault_before(addr, fault::kNocp);
        // The lazily reserved frame gets the registers now, a cycle a word before the instruction runs.
        owner_.charge(exceptions_.preserve_fp() * cycles::kFpWordCycles);
        const uint32_t control = core_.reg(UC_ARM_REG_CONTROL);
        const bool aspen = exceptions_.scs().fpccr() & scs::fpccr::kAspen;
        if (!(control & armv7m::control::kFpca)) {
            const uint32_t d = armv7m::fpscr::kContextDefaults;
            const bool differs = aspen ? (exceptions_.scs().fpdscr() & d) != 0 : (core_.reg(UC_ARM_REG_FPSCR) & d) != 0;
            if (differs) {
                lend_at_ = addr;
                return owner_.stop_before(addr);
            }
        }
        if (!aspen) control_before_fp_ = control;
        return;
    }
    const uint32_t ccr = exceptions_.scs().ccr();
    if ((ccr & scs::ccr::kDiv0Trp) && thumb::is_divide(hw1, hw2) &&
        core_.reg(UC_ARM_REG_R0 + thumb::divisor_register(hw2)) == 0)
        return owner_.fault_before(addr, fault::kDivbyzero);
    if (ccr & scs::ccr::kUnalignTrp) {
        std::array<uint32_t, 16> r{};
        core_.regs(kCoreRegs, r.data(), 16);
        r[15] = addr;
        if (auto a = thumb::data_access(code, r); a && (a->unit == 2 || a->unit == 4) && (a->addr % a->unit))
            return owner_.fault_before(addr, fault::kUnaligned);
    }
}

}  // namespace brindle::sim
