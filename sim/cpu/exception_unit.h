#pragma once
// The core's exception unit on the emulated core: it owns the exception model, the system control
// space and SysTick, and performs what the model decides: exception entry (stacking on the main or
// process stack, basic or extended frame, lazy floating-point preservation, the vector from VTOR),
// late arrival, exception return with every check the architecture makes (EXC_RETURN value,
// nesting, unstacking faults, the Thumb bit), tail-chaining, synchronous faults with their status
// bits, escalation and lockup. The emulator runs between exceptions; the board calls in at
// instruction boundaries and from the emulator's interrupt hook.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "sim/cpu/armv7m.h"
#include "sim/cpu/clock.h"
#include "sim/cpu/core.h"
#include "sim/cpu/exception_model.h"
#include "sim/cpu/scs.h"
#include "sim/cpu/systick.h"

namespace brindle::sim {

// Which transition the core just made, for the cycle model and traces.
enum class Transition { Entry, Return, TailChain, LateArrival, Lockup };
// Entry: stacking, then the handler. LateArrival: a higher-priority exception takes over a frame
// just stacked (no further cost). TailChain: from one handler (or a refused return) straight into
// the next, without unstacking. Return: unstacking to what was preempted.
struct TransitionInfo {
    Transition kind;
    unsigned exception;     // entered (returned from, for Return)
    bool fp_frame = false;  // an extended frame was stacked or unstacked (lazily reserved counts)
    // Words of floating-point state this transition actually wrote (entry) or read back (return):
    // none when the space was only reserved, or when the handler never used the unit.
    unsigned fp_words = 0;
    // TailChain: the handler that returned (0 when none was active); LateArrival: the exception that
    // gave way (it is pending again).
    unsigned from = 0;
    // TailChain: cycles a return spent unstacking before an exception arrived and abandoned it.
    unsigned unstacked = 0;
};

// Where the core's memory is, so stacking and vector reads can fault instead of failing.
struct MemoryMap {
    std::function<bool(uint32_t addr, uint32_t len)> writable;
    std::function<bool(uint32_t addr, uint32_t len)> readable;
};

class ExceptionUnit {
public:
    static constexpr uint32_t kLockupAddress = 0xEFFFFFFE;

    struct Owner {
        std::function<void(uint64_t cycle, std::function<void()> fn)> schedule;
        std::function<void()> reset_request;  // AIRCR.SYSRESETREQ
        std::function<void()> changed;        // something may have become takeable, or a trap setting changed
        // Runs the board's events due up to this cycle, ahead of board time (which does not move):
        // what arrives while a return unstacks its frame.
        std::function<void(uint64_t cycle)> run_events_to;
    };
    ExceptionUnit(Core& core, const Clock& clock, MemoryMap memory, Owner owner, unsigned irq_lines,
                  unsigned priority_bits);

    // Out of reset: thread mode, privileged, main stack, masks clear, nothing pending or active.
    void reset();
    // The reset vector: the stack pointer and entry from the vector table at VTOR (0 at reset).
    // A reset vector without the Thumb bit faults on the first instruction.
    void load_reset_vector();

    ExceptionModel& model() { return model_; }
    const ExceptionModel& model() const { return model_; }
    Scs& scs() { return scs_; }
    const Scs& scs() const { return scs_; }

    Masks masks() const;
    // An exception would be taken now (before the next instruction).
    bool takeable() const { return model_.any_pending() && model_.to_take(masks()) != 0; }
    // A WFI wake-up event: an exception pending that would be taken were PRIMASK clear.
    bool wakes_from_wfi() const {
        if (!model_.any_pending()) return false;
        Masks m = masks();
        m.primask = false;
        return model_.to_take(m) != 0;
    }
    void pend(unsigned exception) { model_.set_pending(exception); }
    void set_line_level(unsigned line, bool level) { model_.set_line_level(line, level); }

    // A synchronous fault raised by the instruction at the core's PC (the board has the core
    // stopped before it): taken at the next boundary, by its handler, escalated, or lockup.
    void pend_fault(FaultCause cause, std::optional<uint32_t> address = {});
    bool fault_pending() const { return fault_.has_value(); }
    bool locked_up() const { return lockup_; }
    // Where the core was when it locked up (its PC now reads as the lockup address).
    uint32_t lockup_pc() const { return lockup_pc_; }

    // Between runs: a pending fault, else the highest-priority takeable exception, is entered. A
    // handler whose vector lacks the Thumb bit faults on its first instruction: that fault is
    // taken at once too, from the handler.
    void take_pending();
    // The emulator stopped on an exception-causing instruction (its interrupt number). Returns
    // true when the run has to stop so that what it raised is taken. A return that tail-chains
    // goes on into the next handler, which is entering() until the board sees it start.
    bool on_emulator_interrupt(uint32_t intno);
    // The emulator ended a run with an error at the core's PC (an undefined instruction, a fetch
    // from nowhere, a lost Thumb bit): the fault that is.
    void on_emulator_error(uc_err err);

    // The core is about to run (or, after a tail-chain inside a run, the handler's first block
    // is): an exception entered but not yet started can no longer be overtaken by late arrival.
    void core_runs() { entered_not_started_ = false; }
    // An exception has been entered and its handler's first instruction has not started: one of
    // higher priority that becomes pending now is a late arrival.
    bool entering() const { return entered_not_started_; }

    // The event register WFE waits on: set by SEV, by every exception entry and return, and,
    // with SCR.SEVONPEND, by an exception becoming pending.
    void send_event() { event_ = true; }
    // A WFE: true when the register was set (it is cleared and the WFE goes on).
    bool take_event();
    // A wake-up event for a WFE that sleeps: the register set, or an exception that would be taken.
    bool wakes_from_wfe() {
        note_pends();
        return event_ || takeable();
    }

    // The thread's floating-point state waits to be stacked lazily (FPCCR.LSPACT): the first FP
    // instruction of the handler calls preserve_fp() before it runs; it returns the words it wrote.
    bool lazy_fp_pending() const { return scs_.fpccr() & scs::fpccr::kLspact; }
    unsigned preserve_fp();
    // FP instructions must be checked before they run: no access in CPACR, lazy state waiting,
    // automatic state preservation off (an FP instruction then leaves CONTROL.FPCA alone), or
    // defaults in FPDSCR for the new contexts FP instructions create. (Inline, with fpu_closed:
    // asked before every block that starts with a floating-point instruction.)
    bool fp_checks_needed() const {
        if (lazy_fp_pending() || !(scs_.fpccr() & scs::fpccr::kAspen)) return true;
        // A new context takes FPDSCR's defaults, which the emulator does not know (it takes zeros).
        if (scs_.fpdscr() & armv7m::fpscr::kContextDefaults) return true;
        return fpu_closed();
    }

    // The last fault handler (NMI included) the core entered, or the fault it locked up on: what a
    // run's summary says about a firmware that stopped in one.
    struct FaultRecord {
        unsigned exception = 0;   // the handler entered (NMI, HardFault, MemManage, BusFault, UsageFault)
        unsigned raised_in = 0;   // what the core was running: 0 for thread mode, else the exception
        uint32_t stacked_pc = 0;  // the return address in the frame: the faulting instruction
        bool stacked_pc_known = false;
        bool lockup = false;  // the fault could not be taken (the core locked up)
        FaultStatus status;   // CFSR, HFSR, DFSR, MMFAR, BFAR when it was taken
    };
    const std::optional<FaultRecord>& last_fault() const { return last_fault_; }

    // A return to thread mode with SCR.SLEEPONEXIT set: the core sleeps instead of running the
    // thread (asked once, by the board, after the return).
    bool take_sleep_on_exit() { return std::exchange(sleep_on_exit_, false); }

    uint64_t taken() const { return taken_; }
    // The exception the core is handling (IPSR), 0 in thread mode.
    unsigned current() const;
    // Handler mode, or thread mode with CONTROL.nPRIV clear.
    bool privileged() const;
    // CPACR closes the FPU to the code running now (an FP instruction would be a NOCP UsageFault).
    // Asked at every event served inline: the core's privilege is looked at only when CPACR
    // grants the two levels differently.
    bool fpu_closed() const {
        const bool for_privileged = scs_.fpu_accessible(true), for_unprivileged = scs_.fpu_accessible(false);
        if (for_privileged == for_unprivileged) return !for_privileged;
        return !(privileged() ? for_privileged : for_unprivileged);
    }
    // The handler address the vector table at VTOR holds for an exception (bit 0 as stored);
    // nothing when the table's word cannot be read. What entry reads, and what a debugger
    // stepping over an exception looks for.
    std::optional<uint32_t> read_vector(unsigned exception) const;
    uint32_t vector(unsigned exception) const { return read_vector(exception).value_or(0); }

    // Observers: frames pushed; transitions (every entry and return is one).
    std::function<void(uint32_t addr, uint32_t bytes)> on_frame_push;
    std::function<void(const TransitionInfo&)> on_transition;

    // Writing the status register back makes the translator notice a change of handler mode.
    void refresh_mode();

private:
    struct PendingFault {
        FaultCause cause;
        std::optional<uint32_t> address;
    };
    // Entry with stacking; false when the frame could not be pushed and the core locked up.
    void enter(unsigned exception, bool stack = true);
    // Enter a handler without stacking (the frame in place is the one it returns through).
    void enter_handler(unsigned exception, uint32_t exc_return, Transition kind, bool fp_frame, unsigned from = 0,
                       unsigned unstacked = 0);
    // The exception a return tail-chains into, if any, and when it arrived (cycles into the unstacking).
    std::pair<unsigned, unsigned> arrival_on_return();
    void exit(uint32_t exc_return);
    // A fault detected during entry or return: handled at once, without new stacking when
    // `stacked` is false.
    void fault_now(FaultCause cause, std::optional<uint32_t> address, bool stack, uint32_t exc_return = 0,
                   unsigned from = 0);
    void lock_up();
    void notify(Transition kind, unsigned exception, bool fp_frame, unsigned from = 0, unsigned unstacked = 0);
    uint32_t stacked_xpsr(uint32_t xpsr_now, uint32_t pad) const;  // as stacked, from its value now

    Core& core_;
    const Clock& clock_;
    MemoryMap mem_;
    Owner owner_;
    ExceptionModel model_;
    SysTick systick_;
    Scs scs_;
    std::optional<PendingFault> fault_;
    std::optional<FaultRecord> last_fault_;
    // Set by a return whose restored IPSR disagrees with the mode it went to: the mode (true for
    // handler) the fault it raises is taken from.
    std::optional<bool> mode_mismatch_;
    bool sleep_on_exit_ = false;
    // The frame's return address for the entry in progress (the frame may be unreadable).
    std::optional<uint32_t> entry_pc_;
    void record_fault(unsigned exception, unsigned raised_in, bool lockup);
    bool lockup_ = false;
    uint32_t lockup_pc_ = 0;
    bool thumb_ = true;  // EPSR.T: clear after a vector or return without it
    bool entered_not_started_ = false;
    bool event_ = false;
    uint64_t pends_seen_ = 0;
    void note_pends();
    void take_one();
    unsigned fp_moved_ = 0;  // the floating-point words the transition being made moved
    uint64_t taken_ = 0;
};

}  // namespace brindle::sim
