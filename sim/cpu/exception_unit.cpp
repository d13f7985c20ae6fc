#include "sim/cpu/exception_unit.h"

#include <iterator>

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
    if (!nvic_.any_pending()) return;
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

namespace {
// s0-s15 and FPSCR, in frame order.
constexpr int kFpRegs[17] = {UC_ARM_REG_S0,  UC_ARM_REG_S1,  UC_ARM_REG_S2,  UC_ARM_REG_S3,   UC_ARM_REG_S4,  UC_ARM_REG_S5,
                             UC_ARM_REG_S6,  UC_ARM_REG_S7,  UC_ARM_REG_S8,  UC_ARM_REG_S9,   UC_ARM_REG_S10, UC_ARM_REG_S11,
                             UC_ARM_REG_S12, UC_ARM_REG_S13, UC_ARM_REG_S14, UC_ARM_REG_S15, UC_ARM_REG_FPSCR};
static_assert(frame::kS0 + 16 == frame::kFpscr, "FPSCR follows s0-s15 in the frame");
}  // namespace

void ExceptionUnit::enter(unsigned exception) {
    // One batched read: the frame's registers, then CONTROL, SP and IPSR.
    static constexpr int kIn[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2, UC_ARM_REG_R3,  UC_ARM_REG_R12,
                                  UC_ARM_REG_LR,  UC_ARM_REG_PC,   UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_SP,
                                  UC_ARM_REG_IPSR};
    static_assert(std::size(kIn) == frame::kBasicWords + 3);
    uint32_t in[std::size(kIn)];
    core_.regs(kIn, in, static_cast<int>(std::size(kIn)));
    const uint32_t ctrl = in[8], sp = in[9], ipsr = in[10];
    const bool fp = ctrl & control::kFpca;
    const uint32_t size = fp ? frame::kExtendedBytes : frame::kBasicBytes;
    const bool pad = sp & 4;
    const uint32_t fsp = (sp - size) & ~(frame::kAlign - 1);
    if (fsp < map::kRamBase || sp > map::kRamBase + map::kRamSize) {
        lockup_ = true;  // the frame cannot be pushed: the stack has left RAM
        return;
    }
    const bool from_handler = ipsr != 0;
    uint32_t w[frame::kExtendedWords] = {};
    for (unsigned i = 0; i < frame::kBasicWords; ++i) w[i] = in[i];
    w[frame::kXpsr] = (w[frame::kXpsr] & ~xpsr::kFrameAlign) | (pad ? xpsr::kFrameAlign : 0) | xpsr::kThumb;
    if (fp) core_.regs(kFpRegs, &w[frame::kS0], 17);
    core_.write(fsp, w, size);
    if (on_frame_push) on_frame_push(fsp, size);
    uint32_t exc_return = from_handler ? armv7m::exc_return::kHandler : armv7m::exc_return::kThreadMsp;
    if (fp) exc_return &= ~armv7m::exc_return::kFrameBasic;
    // CONTROL is written only when FPCA changes: the emulator drops its address translations on
    // every CONTROL write.
    static constexpr int kOut[] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_IPSR, UC_ARM_REG_CONTROL};
    const uint32_t out[] = {fsp, exc_return, exception, ctrl & ~control::kFpca};
    nvic_.activate(exception);
    core_.set_regs(kOut, out, fp ? 4 : 3);
    const uint32_t vector = core_.read32(map::kFlashBase + 4 * exception);
    // Writing the status register back makes the translator notice the change to handler mode.
    static constexpr int kMode[] = {UC_ARM_REG_CPSR, UC_ARM_REG_PC};
    const uint32_t mode[] = {core_.reg(UC_ARM_REG_CPSR), vector | 1u};
    core_.set_regs(kMode, mode, 2);
    ++taken_;
    if (on_exception) on_exception(now_, exception, true);
    if (!(vector & 1)) fault_pending_ = true;  // a vector without the Thumb bit faults at once
}

void ExceptionUnit::exit(uint32_t exc_return) {
    static constexpr int kIn[] = {UC_ARM_REG_IPSR, UC_ARM_REG_SP, UC_ARM_REG_CONTROL};
    uint32_t in[3];
    core_.regs(kIn, in, 3);
    const unsigned exception = in[0] & xpsr::kIpsrMask;
    const uint32_t sp = in[1], ctrl = in[2];
    const bool fp = !(exc_return & armv7m::exc_return::kFrameBasic);
    const uint32_t size = fp ? frame::kExtendedBytes : frame::kBasicBytes;
    uint32_t w[frame::kExtendedWords] = {};
    core_.read(sp, w, size);
    nvic_.deactivate(exception);
    if (on_exception) on_exception(now_, exception, false);
    // r0-r3, r12 and lr as stacked; the FP context; then CONTROL.FPCA, SP, IPSR and the flags.
    const uint32_t new_ctrl = fp ? (ctrl | control::kFpca) : (ctrl & ~control::kFpca);
    if (new_ctrl != ctrl) core_.set_reg(UC_ARM_REG_CONTROL, new_ctrl);
    static constexpr int kOut[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,   UC_ARM_REG_R3,
                                   UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_SP,   UC_ARM_REG_IPSR,
                                   UC_ARM_REG_XPSR_NZCVQG};
    const uint32_t out[] = {w[frame::kR0],
                            w[frame::kR1],
                            w[frame::kR2],
                            w[frame::kR3],
                            w[frame::kR12],
                            w[frame::kLr],
                            sp + size + ((w[frame::kXpsr] & xpsr::kFrameAlign) ? 4 : 0),
                            w[frame::kXpsr] & xpsr::kIpsrMask,
                            w[frame::kXpsr]};
    if (fp) core_.set_regs(kFpRegs, &w[frame::kS0], 17);
    core_.set_regs(kOut, out, static_cast<int>(std::size(kOut)));
    static constexpr int kMode[] = {UC_ARM_REG_CPSR, UC_ARM_REG_PC};
    const uint32_t mode[] = {core_.reg(UC_ARM_REG_CPSR), w[frame::kPc] | 1u};
    core_.set_regs(kMode, mode, 2);
}

}  // namespace brindle::sim
