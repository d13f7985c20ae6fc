#pragma once
// The ARMv7-M exception model as state and decisions, without an emulator: which exceptions are
// pending, enabled and active, their priorities from the priority registers grouped by PRIGROUP,
// the execution priority under PRIMASK/FAULTMASK/BASEPRI, which exception preempts, and where a
// synchronous fault or a supervisor call goes (its own handler, escalated to HardFault, or lockup).
// The board asks it, and performs what it decides on the emulated core.
#include <bitset>
#include <cstdint>
#include <vector>

#include "sim/cpu/armv7m.h"  // exception numbers and fixed priorities
#include "sim/cpu/fault_status.h"

namespace brindle::sim {

// The masks held in the core's special registers, read by the board before it asks.
struct Masks {
    bool primask = false;
    bool faultmask = false;
    uint8_t basepri = 0;
};

// Where a synchronous fault or a supervisor call is taken.
struct FaultDecision {
    unsigned exception = 0;  // the handler to enter now; 0 = the core locks up
    bool escalated = false;  // a configurable fault (or SVC) became a HardFault
    bool lockup() const { return exception == 0; }
};

// The synchronous faults the core can raise: the exception they belong to and their status bit.
struct FaultCause {
    unsigned exception;  // kMemManage, kBusFault, kUsageFault, or kHardFault for a vector-table read
    uint32_t cfsr_bit;   // or the HFSR bit for kHardFault
};
namespace fault {
inline constexpr FaultCause kIaccviol{exc::kMemManage, cfsr::kIaccviol};
inline constexpr FaultCause kDaccviol{exc::kMemManage, cfsr::kDaccviol};
inline constexpr FaultCause kMstkerr{exc::kMemManage, cfsr::kMstkerr};
inline constexpr FaultCause kMunstkerr{exc::kMemManage, cfsr::kMunstkerr};
inline constexpr FaultCause kIbuserr{exc::kBusFault, cfsr::kIbuserr};
inline constexpr FaultCause kPreciserr{exc::kBusFault, cfsr::kPreciserr};
inline constexpr FaultCause kStkerr{exc::kBusFault, cfsr::kStkerr};
inline constexpr FaultCause kUnstkerr{exc::kBusFault, cfsr::kUnstkerr};
inline constexpr FaultCause kLsperr{exc::kBusFault, cfsr::kLsperr};
inline constexpr FaultCause kUndefinstr{exc::kUsageFault, cfsr::kUndefinstr};
inline constexpr FaultCause kInvstate{exc::kUsageFault, cfsr::kInvstate};
inline constexpr FaultCause kInvpc{exc::kUsageFault, cfsr::kInvpc};
inline constexpr FaultCause kNocp{exc::kUsageFault, cfsr::kNocp};
inline constexpr FaultCause kUnaligned{exc::kUsageFault, cfsr::kUnaligned};
inline constexpr FaultCause kDivbyzero{exc::kUsageFault, cfsr::kDivbyzero};
inline constexpr FaultCause kVecttbl{exc::kHardFault, hfsr::kVecttbl};
inline constexpr FaultCause kDebugevt{exc::kHardFault, hfsr::kDebugevt};  // BKPT with no debugger
}  // namespace fault

namespace shcsr {
inline constexpr uint32_t kMemFaultAct = 1u << 0, kBusFaultAct = 1u << 1, kUsgFaultAct = 1u << 3, kSvCallAct = 1u << 7,
                          kMonitorAct = 1u << 8, kPendSvAct = 1u << 10, kSysTickAct = 1u << 11,
                          kUsgFaultPended = 1u << 12, kMemFaultPended = 1u << 13, kBusFaultPended = 1u << 14,
                          kSvCallPended = 1u << 15, kMemFaultEna = 1u << 16, kBusFaultEna = 1u << 17,
                          kUsgFaultEna = 1u << 18;
}

class ExceptionModel {
public:
    ExceptionModel(unsigned irq_lines, unsigned priority_bits);
    void reset();

    unsigned irq_lines() const { return lines_; }
    unsigned num_exceptions() const { return exc::kFirstIrq + lines_; }
    unsigned priority_bits() const { return prio_bits_; }
    uint8_t priority_mask() const { return static_cast<uint8_t>(0xFF00u >> prio_bits_); }

    // --- priorities ---------------------------------------------------------------------------
    // The 8-bit priority field of a configurable exception (4-15 and the interrupts); bits below
    // the implemented ones read as zero, fixed-priority exceptions read 0 and ignore writes.
    uint8_t priority_field(unsigned e) const { return e < num_exceptions() ? prio_[e] : 0; }
    void set_priority_field(unsigned e, uint8_t v);
    uint32_t prigroup() const { return prigroup_; }
    void set_prigroup(uint32_t g) { prigroup_ = g & 7; }
    // Group priority (what decides preemption) and subpriority.
    int group_priority(unsigned e) const;
    int subpriority(unsigned e) const;
    // The execution priority: the highest group priority of the active exceptions, raised by
    // PRIMASK (to 0), FAULTMASK (to -1) and BASEPRI (to its group priority when non-zero).
    int execution_priority(const Masks& m) const;
    // The same without the masks: what the active exceptions alone give.
    int active_priority() const;

    // --- state --------------------------------------------------------------------------------
    bool pending(unsigned e) const { return e < num_exceptions() && pending_[e]; }
    void set_pending(unsigned e, bool on = true);
    bool active(unsigned e) const { return e < num_exceptions() && active_[e]; }
    bool enabled_line(unsigned line) const { return line < lines_ && enabled_[line]; }
    void enable_line(unsigned line, bool on);
    // The level of an interrupt line's input: a rising line pends its exception; a line still
    // high when its handler returns pends it again.
    void set_line_level(unsigned line, bool level);
    bool line_level(unsigned line) const { return line < lines_ && level_[line]; }
    // Asked before every block: kept up to date as the pending set changes, not scanned.
    bool any_pending() const { return any_pending_; }
    // How many times an exception has entered the pending state (SCR.SEVONPEND makes each an event).
    uint64_t pends() const { return pends_; }
    unsigned active_count() const { return static_cast<unsigned>(stack_.size()); }
    // Active exceptions, oldest first (the order of nesting).
    const std::vector<unsigned>& active_stack() const { return stack_; }

    // --- decisions ----------------------------------------------------------------------------
    // The highest-priority pending exception that could be taken, masked or not (ICSR.VECTPENDING);
    // 0 when none. Disabled interrupt lines and disabled configurable faults do not count.
    unsigned highest_pending() const;
    // The exception to take now under these masks: the highest-priority pending one whose group
    // priority is above the execution priority; 0 when none.
    unsigned to_take(const Masks& m) const;
    // An external interrupt is pending (ICSR.ISRPENDING).
    bool isr_pending() const;
    // Only one exception is active (ICSR.RETTOBASE read in a handler).
    bool ret_to_base() const { return stack_.size() <= 1; }

    // Entry: pending -> active. Return: active -> inactive; false when it was not active.
    void activate(unsigned e);
    bool deactivate(unsigned e);

    // A synchronous fault raised now: records its status bit (and the address register when
    // given), and says which handler is entered at once.
    FaultDecision raise_fault(FaultCause cause, const Masks& m, const uint32_t* address = nullptr) {
        return raise_fault_at(cause, execution_priority(m), address);
    }
    // The same against a given priority: a fault derived while entering an exception competes
    // with the priority of the exception being entered.
    FaultDecision raise_fault_at(FaultCause cause, int priority, const uint32_t* address = nullptr);
    // An SVC instruction: SVCall when it may preempt, else escalated to HardFault (or lockup).
    FaultDecision raise_svc(const Masks& m);

    // --- registers held here ------------------------------------------------------------------
    FaultStatus& status() { return status_; }
    const FaultStatus& status() const { return status_; }
    uint32_t shcsr() const;
    void write_shcsr(uint32_t v);
    bool fault_enabled(unsigned e) const;

private:
    unsigned lines_, prio_bits_;
    uint32_t prigroup_ = 0;
    uint32_t fault_enables_ = 0;  // SHCSR bits 18:16
    uint64_t pends_ = 0;
    std::vector<uint8_t> prio_;
    std::bitset<exc::kMaxExceptions> pending_, active_;
    bool any_pending_ = false;  // pending_.any(), renewed by every change to pending_
    void pending_changed() { any_pending_ = pending_.any(); }
    std::vector<bool> enabled_, level_;
    std::vector<unsigned> stack_;
    FaultStatus status_;

    bool counts_as_pending(unsigned e) const;
    // a is taken before b when both are pending: group, then subpriority, then the lower number.
    bool before(unsigned a, unsigned b) const;
    FaultDecision escalate(uint32_t forced_bit, int priority);
};

}  // namespace brindle::sim
