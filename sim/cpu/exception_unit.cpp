#include "sim/cpu/exception_unit.h"

#include "sim/cpu/armv7m.h"
#include "sim/cpu/cycle_model.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace brindle::sim {

namespace frame = armv7m::frame;
namespace xpsr = armv7m::xpsr;
namespace control = armv7m::control;

namespace {
// The extended frame's last word is reserved: the core never writes it.
constexpr uint32_t kExtendedBytesWritten = 4 * (frame::kFpscr + 1);
// The registers a frame holds, in its order, each group moved with one call to the emulator: the
// basic frame's core registers (then the return address and xPSR), and the floating-point
// registers of an extended frame (s0-s15, FPSCR).
constexpr int kFrameCoreRegs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                  UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
constexpr int kFpWords = frame::kFpscr + 1 - frame::kS0;
constexpr std::array<int, kFpWords> kFrameFpRegs = [] {
    std::array<int, kFpWords> ids{};
    for (int i = 0; i < kFpWords - 1; ++i) ids[i] = UC_ARM_REG_S0 + i;
    ids[kFpWords - 1] = UC_ARM_REG_FPSCR;
    return ids;
}();
}  // namespace

ExceptionUnit::ExceptionUnit(Core& core, const Clock& clock, MemoryMap memory, Owner owner, unsigned irq_lines,
                             unsigned priority_bits)
    : core_(core),
      clock_(clock),
      mem_(std::move(memory)),
      owner_(std::move(owner)),
      model_(irq_lines, priority_bits),
      systick_([this] { return clock_.now(); },
               [this](uint64_t at, std::function<void()> fn) { owner_.schedule(at, std::move(fn)); },
               [this] {
                   model_.set_pending(exc::kSysTick);
                   if (owner_.changed) owner_.changed();
               }),
      scs_(model_, systick_,
           {[this] {
                if (owner_.reset_request) owner_.reset_request();
            },
            [this] {
                note_pends();  // a pend by a register write is an event as it happens
                if (owner_.changed) owner_.changed();
            },
            [this] { return current(); }}) {}

void ExceptionUnit::reset() {
    model_.reset();
    systick_.reset();
    scs_.reset();
    fault_.reset();
    mode_mismatch_.reset();
    sleep_on_exit_ = false;
    last_fault_.reset();
    entry_pc_.reset();
    lockup_ = false;
    lockup_pc_ = 0;
    thumb_ = true;
    entered_not_started_ = false;
    event_ = false;
    pends_seen_ = model_.pends();
    taken_ = 0;
    core_.set_reg(UC_ARM_REG_CONTROL, 0);
    core_.set_reg(UC_ARM_REG_PRIMASK, 0);
    core_.set_reg(UC_ARM_REG_FAULTMASK, 0);
    core_.set_reg(UC_ARM_REG_BASEPRI, 0);
    core_.set_reg(UC_ARM_REG_IPSR, 0);
    refresh_mode();
}

void ExceptionUnit::load_reset_vector() {
    const uint32_t sp = vector(0), entry = vector(exc::kReset);
    core_.set_reg(UC_ARM_REG_PSP, 0);
    core_.set_reg(UC_ARM_REG_MSP, sp & ~3u);
    core_.set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
    core_.set_reg(UC_ARM_REG_PC, entry | 1u);  // the emulator runs Thumb only; EPSR.T is kept here
    thumb_ = entry & 1;
    if (!thumb_) pend_fault(fault::kInvstate);
}

void ExceptionUnit::refresh_mode() { core_.set_reg(UC_ARM_REG_CPSR, core_.reg(UC_ARM_REG_CPSR)); }

Masks ExceptionUnit::masks() const {
    static constexpr int kIds[] = {UC_ARM_REG_PRIMASK, UC_ARM_REG_FAULTMASK, UC_ARM_REG_BASEPRI};
    uint32_t v[3];
    core_.regs(kIds, v, 3);
    return Masks{(v[0] & 1) != 0, (v[1] & 1) != 0, static_cast<uint8_t>(v[2])};
}

unsigned ExceptionUnit::current() const { return core_.reg(UC_ARM_REG_IPSR) & xpsr::kIpsrMask; }

std::optional<uint32_t> ExceptionUnit::read_vector(unsigned exception) const {
    const uint32_t addr = scs_.vtor() + 4 * exception;
    if (!mem_.readable(addr, 4)) return std::nullopt;
    return core_.read32(addr);
}

bool ExceptionUnit::privileged() const { return current() || !(core_.reg(UC_ARM_REG_CONTROL) & control::kNPriv); }

void ExceptionUnit::pend_fault(FaultCause cause, std::optional<uint32_t> address) {
    if (!fault_) fault_ = PendingFault{cause, address};  // the first fault of an instruction counts
}

void ExceptionUnit::notify(Transition kind, unsigned exception, bool fp_frame, unsigned from, unsigned unstacked) {
    const unsigned fp_words = std::exchange(fp_moved_, 0u);
    if (on_transition) on_transition(TransitionInfo{kind, exception, fp_frame, fp_words, from, unstacked});
}

void ExceptionUnit::record_fault(unsigned exception, unsigned raised_in, bool lockup) {
    FaultRecord r;
    r.exception = exception;
    r.raised_in = raised_in;
    r.lockup = lockup;
    r.status = model_.status();
    if (entry_pc_) {
        r.stacked_pc = *entry_pc_;
        r.stacked_pc_known = true;
    }
    last_fault_ = r;
}

void ExceptionUnit::lock_up() {
    lockup_ = true;
    lockup_pc_ = core_.reg(UC_ARM_REG_PC) & ~1u;
    // The fault that could not be taken was raised where the core is now.
    entry_pc_ = lockup_pc_;
    record_fault(exc::kHardFault, current(), true);
    core_.set_reg(UC_ARM_REG_PC, kLockupAddress | 1u);
    notify(Transition::Lockup, current(), false);
}

std::pair<unsigned, unsigned> ExceptionUnit::arrival_on_return() {
    auto next = [this] { return model_.any_pending() ? model_.to_take(masks()) : 0u; };
    if (const unsigned e = next()) return {e, 0};
    if (!owner_.run_events_to) return {0, 0};
    // The unstacking takes the cycles from the end of the returning instruction up to the first
    // instruction of the code returned to; one that arrives as that instruction is to start still
    // arrives in time (as a late arrival does at a handler's first instruction).
    for (unsigned k = 0; k <= cycles::kExceptionReturn; ++k) {
        owner_.run_events_to(clock_.now() + k);
        if (const unsigned e = next()) return {e, k};
    }
    return {0, 0};
}

void ExceptionUnit::note_pends() {
    if (model_.pends() == pends_seen_) return;
    pends_seen_ = model_.pends();
    if (scs_.scr() & scs::scr::kSevOnPend) event_ = true;
}

bool ExceptionUnit::take_event() {
    note_pends();
    return std::exchange(event_, false);
}

void ExceptionUnit::take_pending() {
    take_one();
    // A vector without the Thumb bit: the handler's first instruction raised INVSTATE, which is
    // taken now, from the handler (its first instruction has started: no late arrival).
    while (fault_ && !lockup_) {
        entered_not_started_ = false;
        take_one();
    }
}

void ExceptionUnit::take_one() {
    if (lockup_) return;
    if (fault_) {
        const PendingFault f = *fault_;
        fault_.reset();
        fault_now(f.cause, f.address, true);
        return;
    }
    if (!model_.any_pending()) return;
    const unsigned e = model_.to_take(masks());
    if (!e) return;
    const unsigned running = current();
    if (entered_not_started_ && running) {
        // Late arrival: the handler just entered has not run an instruction; the higher-priority
        // exception takes over its frame, and the first one waits.
        model_.deactivate(running);
        model_.set_pending(running);
        const uint32_t exc_return = core_.reg(UC_ARM_REG_LR);
        enter_handler(e, exc_return, Transition::LateArrival, !(exc_return & armv7m::exc_return::kFrameBasic), running);
        return;
    }
    enter(e);
}

void ExceptionUnit::fault_now(FaultCause cause, std::optional<uint32_t> address, bool stack, uint32_t exc_return,
                              unsigned from) {
    const uint32_t a = address.value_or(0);
    const FaultDecision d = model_.raise_fault(cause, masks(), address ? &a : nullptr);
    if (d.lockup()) return lock_up();
    if (stack) return enter(d.exception);
    enter_handler(d.exception, exc_return, Transition::TailChain, !(exc_return & armv7m::exc_return::kFrameBasic),
                  from);
}

uint32_t ExceptionUnit::stacked_xpsr(uint32_t xpsr_now, uint32_t pad) const {
    const uint32_t v = xpsr_now & ~(xpsr::kFrameAlign | xpsr::kThumb);
    return v | pad | (thumb_ ? xpsr::kThumb : 0);
}

void ExceptionUnit::enter(unsigned exception, bool) {
    // What stacking reads of the core, in one call: the basic frame's registers in its order,
    // then the mode and both stack pointers.
    static constexpr int kIds[] = {UC_ARM_REG_R0,   UC_ARM_REG_R1,      UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                   UC_ARM_REG_R12,  UC_ARM_REG_LR,      UC_ARM_REG_PC,  UC_ARM_REG_XPSR,
                                   UC_ARM_REG_IPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_MSP, UC_ARM_REG_PSP};
    enum { kIpsr = frame::kBasicWords, kControl, kMsp, kPsp, kCount };
    static_assert(std::size(kIds) == kCount);
    uint32_t r[kCount];
    core_.regs(kIds, r, kCount);
    // Handler mode or thread mode: IPSR says, unless a return has just restored an IPSR that
    // disagrees with the mode it returned to; the fault that follows is taken from that mode.
    bool from = (r[kIpsr] & xpsr::kIpsrMask) != 0;
    if (mode_mismatch_) {
        from = *mode_mismatch_;
        mode_mismatch_.reset();
    }
    const uint32_t ctrl = r[kControl];
    const bool on_psp = !from && (ctrl & control::kSpSel);
    const bool fp = ctrl & control::kFpca;
    const bool lazy = fp && (scs_.fpccr() & scs::fpccr::kLspen);
    const uint32_t size = fp ? frame::kExtendedBytes : frame::kBasicBytes;
    const uint32_t sp = r[on_psp ? kPsp : kMsp];
    const bool align8 = scs_.ccr() & scs::ccr::kStkAlign;
    const uint32_t fsp = (sp - size) & ~(align8 ? frame::kAlign - 1 : 3u);
    const uint32_t pad = (fsp + size != sp) ? xpsr::kFrameAlign : 0;
    const int entry_priority = model_.execution_priority(masks());

    const uint32_t basic = from     ? armv7m::exc_return::kHandler
                           : on_psp ? armv7m::exc_return::kThreadPsp
                                    : armv7m::exc_return::kThreadMsp;
    uint32_t exc_return = fp ? basic & ~armv7m::exc_return::kFrameBasic : basic;
    bool stacked = mem_.writable(fsp, size);
    entry_pc_ = r[frame::kPc] & ~1u;
    if (stacked) {
        uint32_t w[frame::kExtendedWords] = {};
        std::copy(r, r + frame::kPc, w);
        w[frame::kPc] = r[frame::kPc] & ~1u;
        w[frame::kXpsr] = stacked_xpsr(r[frame::kXpsr], pad);
        uint32_t bytes = frame::kBasicBytes;
        if (fp && !lazy) {
            core_.regs(kFrameFpRegs.data(), w + frame::kS0, kFpWords);
            bytes = kExtendedBytesWritten;
        }
        core_.write(fsp, w, bytes);
        fp_moved_ = (bytes - frame::kBasicBytes) / 4;
        if (on_frame_push) on_frame_push(fsp, bytes);
        if (lazy) {
            // The space is reserved; the registers are written when the handler first uses the
            // floating-point unit. FPCCR records who may take the faults that store could raise.
            using namespace scs::fpccr;
            const bool privileged = from || !(ctrl & control::kNPriv);
            uint32_t f = scs_.fpccr() & ~(kLspact | kUser | kThread | kHfrdy | kMmrdy | kBfrdy | kMonrdy);
            f |= kLspact | (privileged ? 0 : kUser) | (from ? 0 : kThread);
            if (exc::kPriorityHardFault < entry_priority) f |= kHfrdy;
            if (model_.fault_enabled(exc::kMemManage) && model_.group_priority(exc::kMemManage) < entry_priority)
                f |= kMmrdy;
            if (model_.fault_enabled(exc::kBusFault) && model_.group_priority(exc::kBusFault) < entry_priority)
                f |= kBfrdy;
            scs_.set_fpccr(f);
            scs_.set_fpcar(fsp + 4 * frame::kS0);
        }
    }
    // The stack pointer moves whether or not the frame could be written.
    core_.set_reg(on_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, fsp);
    // Handlers run on the main stack with no floating-point context of their own yet. CONTROL is
    // written while still in the mode the exception came from, so the stacks swap as they should.
    // (Written only when it changes: the emulator drops its translations on every CONTROL write.)
    if (const uint32_t c = ctrl & ~(control::kSpSel | control::kFpca); c != ctrl) core_.set_reg(UC_ARM_REG_CONTROL, c);
    if (!stacked) {
        // A fault while stacking is derived from this entry: it competes with the exception being
        // entered, and wins if it may preempt it; escalated to HardFault, or lockup on entry to
        // HardFault or NMI.
        const FaultDecision d = model_.raise_fault_at(fault::kStkerr, model_.group_priority(exception));
        if (d.lockup()) return lock_up();
        if (exception >= exc::kFirstIrq || exception == exc::kPendSv || exception == exc::kSysTick ||
            exception == exc::kNmi)
            model_.set_pending(exception);  // an asynchronous exception is taken later
        exception = d.exception;
    }
    enter_handler(exception, exc_return, Transition::Entry, fp);
}

void ExceptionUnit::enter_handler(unsigned exception, uint32_t exc_return, Transition kind, bool fp_frame,
                                  unsigned from, unsigned unstacked) {
    if (kind != Transition::Entry) {
        // Entered on a frame already in place: its return address, when it can be read.
        const uint32_t sp = core_.reg(
            (exc_return & armv7m::exc_return::kToThread) && (exc_return & armv7m::exc_return::kToPsp) ? UC_ARM_REG_PSP
                                                                                                      : UC_ARM_REG_MSP);
        entry_pc_.reset();
        if (mem_.readable(sp + 4 * frame::kPc, 4)) entry_pc_ = core_.read32(sp + 4 * frame::kPc) & ~1u;
        // Every handler starts with no floating-point context of its own, a tail-chained one too
        // (the handler before it may have made one).
        const uint32_t ctrl = core_.reg(UC_ARM_REG_CONTROL);
        if (const uint32_t c = ctrl & ~(control::kSpSel | control::kFpca); c != ctrl)
            core_.set_reg(UC_ARM_REG_CONTROL, c);
    }
    if (exception >= exc::kNmi && exception <= exc::kUsageFault)
        record_fault(exception, kind == Transition::Entry ? current() : (from ? from : current()), false);
    core_.set_reg(UC_ARM_REG_LR, exc_return);
    model_.activate(exception);
    core_.set_reg(UC_ARM_REG_IPSR, exception);
    refresh_mode();
    const std::optional<uint32_t> vector = read_vector(exception);
    if (!vector) {
        // The vector cannot be read: a HardFault (VECTTBL), or lockup when it is HardFault's own.
        model_.deactivate(exception);
        const FaultDecision d = model_.raise_fault_at(fault::kVecttbl, exception == exc::kHardFault ? -1 : 256);
        if (d.lockup()) return lock_up();
        return enter_handler(d.exception, exc_return, kind, fp_frame, from, unstacked);
    }
    const uint32_t v = *vector;
    core_.set_reg(UC_ARM_REG_PC, v | 1u);
    thumb_ = v & 1;
    ++taken_;
    entered_not_started_ = true;
    event_ = true;  // every entry sets the event register
    notify(kind, exception, fp_frame, from, unstacked);
    if (!thumb_) pend_fault(fault::kInvstate);  // the handler's first instruction cannot run
}

bool ExceptionUnit::on_emulator_interrupt(uint32_t intno) {
    const uint32_t pc = core_.reg(UC_ARM_REG_PC);
    if (intno == emu::kIntrExceptionExit || (intno == emu::kIntrPrefetchAbort && pc >= armv7m::exc_return::kMin)) {
        if (!current()) {
            // In thread mode an EXC_RETURN value is only an address: a fetch from the system
            // region, which never allows execution.
            pend_fault(fault::kIaccviol);
            return true;
        }
        exit(pc | 1u);
        return fault_.has_value() || lockup_ || sleep_on_exit_;
    }
    if (intno == emu::kIntrPrefetchAbort && pc >= armv7m::kSystemRegion) {
        // A fetch from the system region, which never allows execution (the emulator refuses it).
        pend_fault(fault::kIaccviol);
        return true;
    }
    if (intno == emu::kIntrSvc) {
        const FaultDecision d = model_.raise_svc(masks());
        if (d.lockup())
            lock_up();
        else
            model_.set_pending(d.exception);
        return true;
    }
    if (intno == emu::kIntrBkpt) {
        // No debugger has halting debug or the monitor enabled: a BKPT escalates to HardFault
        // (HFSR.DEBUGEVT) and DFSR records why.
        model_.status().dfsr |= dfsr::kBkpt;
        pend_fault(fault::kDebugevt);
        return true;
    }
    pend_fault(fault::kUndefinstr);
    return true;
}

void ExceptionUnit::on_emulator_error(uc_err err) {
    const uint32_t pc = core_.reg(UC_ARM_REG_PC) & ~1u;
    switch (err) {
        case UC_ERR_INSN_INVALID:
            if (!(core_.reg(UC_ARM_REG_XPSR) & xpsr::kThumb)) {
                thumb_ = false;  // a branch to an address without the Thumb bit
                core_.set_reg(UC_ARM_REG_PC, pc | 1u);
                pend_fault(fault::kInvstate);
            } else {
                pend_fault(fault::kUndefinstr);
            }
            break;
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT:
            // The system region (0xE0000000 up) never allows execution; elsewhere nothing answered.
            pend_fault(pc >= armv7m::kSystemRegion ? fault::kIaccviol : fault::kIbuserr);
            break;
        case UC_ERR_READ_UNALIGNED:
        case UC_ERR_WRITE_UNALIGNED:
        case UC_ERR_FETCH_UNALIGNED: pend_fault(fault::kUnaligned); break;
        default: pend_fault(fault::kUndefinstr); break;
    }
}

void ExceptionUnit::exit(uint32_t exc_return) {
    event_ = true;  // a return sets the event register, whatever follows it
    const unsigned returning = current();
    const bool fp_frame = !(exc_return & armv7m::exc_return::kFrameBasic);
    const unsigned nested = model_.active_count();
    const bool was_active = model_.deactivate(returning);
    const unsigned from = was_active ? returning : 0;
    // FAULTMASK is cleared by a return from anything but NMI.
    if (returning != exc::kNmi) core_.set_reg(UC_ARM_REG_FAULTMASK, 0);

    // One of the three returns, with either frame type.
    const uint32_t as_basic = exc_return | armv7m::exc_return::kFrameBasic;
    const bool valid_value = as_basic == armv7m::exc_return::kHandler || as_basic == armv7m::exc_return::kThreadMsp ||
                             as_basic == armv7m::exc_return::kThreadPsp;
    const bool to_thread = exc_return & armv7m::exc_return::kToThread;
    const bool bad_nesting = (as_basic == armv7m::exc_return::kHandler && nested <= 1) ||
                             (to_thread && nested != 1 && !(scs_.ccr() & scs::ccr::kNonBaseThrdEna));
    if (!was_active || !valid_value || bad_nesting) {
        // The return is refused: INVPC, taken on the frame in place, LR keeping the value.
        fault_now(fault::kInvpc, {}, false, exc_return, from);
        return;
    }
    const bool psp = to_thread && (exc_return & armv7m::exc_return::kToPsp);
    const uint32_t fp = core_.reg(psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
    const uint32_t size = fp_frame ? frame::kExtendedBytes : frame::kBasicBytes;
    if (!mem_.readable(fp, size)) {
        fault_now(fault::kUnstkerr, {}, false, exc_return, from);
        return;
    }
    // Tail-chain: an exception that may preempt the context being returned to is entered on the
    // frame as it stands; also one that arrives while the frame is being unstacked, which
    // abandons the unstacking.
    if (const auto [next, unstacked] = arrival_on_return(); next) {
        enter_handler(next, exc_return, Transition::TailChain, fp_frame, returning, unstacked);
        return;
    }
    uint32_t w[frame::kExtendedWords] = {};
    core_.read(fp, w, size);
    core_.set_regs(kFrameCoreRegs, w, int(std::size(kFrameCoreRegs)));
    if (fp_frame) {
        if (lazy_fp_pending()) {
            // The handler never used the floating-point unit: the registers still hold the state
            // that was to be saved, and nothing is read back.
            scs_.set_fpccr(scs_.fpccr() & ~scs::fpccr::kLspact);
        } else {
            core_.set_regs(kFrameFpRegs.data(), w + frame::kS0, kFpWords);
            fp_moved_ = kFpWords;
        }
    }
    const uint32_t stacked = w[frame::kXpsr];
    const uint32_t new_sp = fp + size + ((stacked & xpsr::kFrameAlign) ? 4 : 0);
    // CONTROL is written only when it changes (the emulator drops its translations on every write).
    const uint32_t ctrl = core_.reg(UC_ARM_REG_CONTROL);
    const uint32_t stacked_ipsr = stacked & xpsr::kIpsrMask;
    if (to_thread) {
        core_.set_reg(UC_ARM_REG_IPSR, 0);
        refresh_mode();
        const uint32_t c = (ctrl & ~(control::kSpSel | control::kFpca)) | (psp ? control::kSpSel : 0) |
                           (fp_frame ? control::kFpca : 0);
        if (c != ctrl) core_.set_reg(UC_ARM_REG_CONTROL, c);
    } else {
        const uint32_t c = (ctrl & ~control::kFpca) | (fp_frame ? control::kFpca : 0);
        if (c != ctrl) core_.set_reg(UC_ARM_REG_CONTROL, c);
        core_.set_reg(UC_ARM_REG_IPSR, stacked & xpsr::kIpsrMask);
    }
    core_.set_reg(psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, new_sp);
    core_.set_reg(UC_ARM_REG_XPSR_NZCVQG, stacked);
    // IPSR comes back from the frame whatever mode the return went to (a thread-mode frame holds 0).
    core_.set_reg(UC_ARM_REG_IPSR, stacked_ipsr);
    refresh_mode();
    core_.set_reg(UC_ARM_REG_PC, w[frame::kPc] | 1u);
    notify(Transition::Return, returning, fp_frame);
    thumb_ = stacked & xpsr::kThumb;
    if (to_thread == (stacked_ipsr != 0)) {
        // The frame's IPSR disagrees with the mode returned to (thread mode with an exception
        // number, or handler mode with none): the return completes, then INVPC, taken from the
        // mode the return went to with a new frame.
        mode_mismatch_ = !to_thread;
        pend_fault(fault::kInvpc);
    }
    if (!thumb_) pend_fault(fault::kInvstate);  // the return completes; its first instruction faults
    // Sleep-on-exit: back in thread mode, the core sleeps before the thread's next instruction
    // (the state software can see is the same as when the unstacking is skipped).
    if (to_thread && !fault_ && (scs_.scr() & scs::scr::kSleepOnExit)) sleep_on_exit_ = true;
}

unsigned ExceptionUnit::preserve_fp() {
    if (!lazy_fp_pending()) return 0;
    uint32_t w[kFpWords];
    core_.regs(kFrameFpRegs.data(), w, kFpWords);
    if (mem_.writable(scs_.fpcar(), sizeof w)) core_.write(scs_.fpcar(), w, sizeof w);
    scs_.set_fpccr(scs_.fpccr() & ~scs::fpccr::kLspact);
    return kFpWords;
}

}  // namespace brindle::sim
