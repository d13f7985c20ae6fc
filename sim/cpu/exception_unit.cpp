#include "sim/cpu/exception_unit.h"

#include "sim/cpu/armv7m.h"
#include "sim/periph/memory_map.h"

namespace brindle::sim {

namespace frame = armv7m::frame;
namespace xpsr = armv7m::xpsr;
namespace control = armv7m::control;

void ExceptionUnit::reset() {
    fault_pending_ = lockup_ = false;
    taken_ = 0;
    core_.set_reg(UC_ARM_REG_CONTROL, 0);
    core_.set_reg(UC_ARM_REG_PRIMASK, 0);
    core_.set_reg(UC_ARM_REG_IPSR, 0);
    refresh_mode();
}

bool ExceptionUnit::primask() const { return core_.reg(UC_ARM_REG_PRIMASK) & armv7m::kPrimaskPm; }

void ExceptionUnit::refresh_mode() { core_.set_reg(UC_ARM_REG_CPSR, core_.reg(UC_ARM_REG_CPSR)); }

void ExceptionUnit::take_pending() {
    if (fault_pending_) {
        fault_pending_ = false;
        // A fault while the hard fault or NMI handler runs cannot be taken: the core locks up.
        if (nvic_.execution_priority(false) <= armv7m::kPriorityHardFault) {
            lockup_ = true;
            return;
        }
        nvic_.set_pending(armv7m::kExcHardFault);
    }
    const unsigned exc = nvic_.next_to_take(primask());
    if (exc) enter(exc);
}

bool ExceptionUnit::on_emulator_interrupt(uint32_t intno) {
    const uint32_t pc = core_.reg(UC_ARM_REG_PC);
    if (intno == emu::kIntrExceptionExit || (intno == emu::kIntrPrefetchAbort && pc >= armv7m::exc_return::kMin)) {
        exit(pc);
        // Tail-chain: another exception waiting is taken before the interrupted code runs again
        // (at the next block boundary, which is the popped return address).
        return false;
    }
    if (intno == emu::kIntrSvc)
        nvic_.set_pending(armv7m::kExcSvc);
    else
        fault_pending_ = true;  // an undefined instruction, a breakpoint with no debugger, a bad fetch
    return true;
}

void ExceptionUnit::enter(unsigned exception) {
    const uint32_t ctrl = core_.reg(UC_ARM_REG_CONTROL);
    const bool fp = ctrl & control::kFpca;
    const uint32_t size = fp ? frame::kExtendedBytes : frame::kBasicBytes;
    const uint32_t sp = core_.reg(UC_ARM_REG_SP);
    const bool pad = sp & 4;
    const uint32_t fsp = (sp - size) & ~(frame::kAlign - 1);
    if (fsp < map::kRamBase || sp > map::kRamBase + map::kRamSize) {
        lockup_ = true;  // the frame cannot be pushed: the stack has left RAM
        return;
    }
    const bool from_handler = core_.reg(UC_ARM_REG_IPSR) != 0;
    uint32_t w[frame::kExtendedWords] = {};
    w[frame::kR0] = core_.reg(UC_ARM_REG_R0);
    w[frame::kR1] = core_.reg(UC_ARM_REG_R1);
    w[frame::kR2] = core_.reg(UC_ARM_REG_R2);
    w[frame::kR3] = core_.reg(UC_ARM_REG_R3);
    w[frame::kR12] = core_.reg(UC_ARM_REG_R12);
    w[frame::kLr] = core_.reg(UC_ARM_REG_LR);
    w[frame::kPc] = core_.reg(UC_ARM_REG_PC);
    w[frame::kXpsr] = (core_.reg(UC_ARM_REG_XPSR) & ~xpsr::kFrameAlign) | (pad ? xpsr::kFrameAlign : 0) | xpsr::kThumb;
    if (fp) {
        for (int i = 0; i < 16; ++i) w[frame::kS0 + i] = core_.reg(UC_ARM_REG_S0 + i);
        w[frame::kFpscr] = core_.reg(UC_ARM_REG_FPSCR);
    }
    core_.write(fsp, w, size);
    if (on_frame_push) on_frame_push(fsp, size);
    core_.set_reg(UC_ARM_REG_SP, fsp);
    uint32_t exc_return = from_handler ? armv7m::exc_return::kHandler : armv7m::exc_return::kThreadMsp;
    if (fp) exc_return &= ~armv7m::exc_return::kFrameBasic;
    core_.set_reg(UC_ARM_REG_LR, exc_return);
    core_.set_reg(UC_ARM_REG_CONTROL, ctrl & ~control::kFpca);
    nvic_.activate(exception);
    core_.set_reg(UC_ARM_REG_IPSR, exception);
    refresh_mode();
    const uint32_t vector = core_.read32(map::kFlashBase + 4 * exception);
    core_.set_reg(UC_ARM_REG_PC, vector | 1u);
    ++taken_;
    if (on_exception) on_exception(now_, exception, true);
    if (!(vector & 1)) fault_pending_ = true;  // a vector without the Thumb bit faults at once
}

void ExceptionUnit::exit(uint32_t exc_return) {
    const unsigned exception = core_.reg(UC_ARM_REG_IPSR) & xpsr::kIpsrMask;
    const bool fp = !(exc_return & armv7m::exc_return::kFrameBasic);
    const uint32_t size = fp ? frame::kExtendedBytes : frame::kBasicBytes;
    const uint32_t sp = core_.reg(UC_ARM_REG_SP);
    uint32_t w[frame::kExtendedWords] = {};
    core_.read(sp, w, size);
    nvic_.deactivate(exception);
    if (on_exception) on_exception(now_, exception, false);
    core_.set_reg(UC_ARM_REG_R0, w[frame::kR0]);
    core_.set_reg(UC_ARM_REG_R1, w[frame::kR1]);
    core_.set_reg(UC_ARM_REG_R2, w[frame::kR2]);
    core_.set_reg(UC_ARM_REG_R3, w[frame::kR3]);
    core_.set_reg(UC_ARM_REG_R12, w[frame::kR12]);
    core_.set_reg(UC_ARM_REG_LR, w[frame::kLr]);
    if (fp) {
        for (int i = 0; i < 16; ++i) core_.set_reg(UC_ARM_REG_S0 + i, w[frame::kS0 + i]);
        core_.set_reg(UC_ARM_REG_FPSCR, w[frame::kFpscr]);
    }
    const uint32_t ctrl = core_.reg(UC_ARM_REG_CONTROL);
    core_.set_reg(UC_ARM_REG_CONTROL, fp ? (ctrl | control::kFpca) : (ctrl & ~control::kFpca));
    core_.set_reg(UC_ARM_REG_SP, sp + size + ((w[frame::kXpsr] & xpsr::kFrameAlign) ? 4 : 0));
    core_.set_reg(UC_ARM_REG_IPSR, w[frame::kXpsr] & xpsr::kIpsrMask);
    core_.set_reg(UC_ARM_REG_XPSR_NZCVQG, w[frame::kXpsr]);
    refresh_mode();
    core_.set_reg(UC_ARM_REG_PC, w[frame::kPc] | 1u);
}

}  // namespace brindle::sim
