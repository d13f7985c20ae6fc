/*
 * Decides which ARMv7-M exception runs next and where a synchronous fault goes, without touching
 * the emulated core. Requests set bits in the pending set; to_take() picks the most urgent one and
 * compares it with the execution priority, then the caller reports entry through activate() and
 * return through deactivate(). Those two keep the active bits and the nesting stack in step, and
 * the stack in turn feeds the execution priority. Faults skip the pending set: they record status
 * and return a decision that the caller must carry out. Lower numbers mean higher priority
 * throughout.
 */
#include "sim/cpu/exception_model.h"

#include <algorithm>

namespace brindle::sim {

// The line count is capped so that each exception number fits the pending and active bitsets,
// whose size is fixed.
ExceptionModel::ExceptionModel(unsigned irq_lines, unsigned priority_bits)
    : lines_(std::min(irq_lines, exc::kMaxExceptions - exc::kFirstIrq)), prio_bits_(std::clamp(priority_bits, 3u, 8u)) {
    reset();
}

// pends_ keeps its count across a reset, so a caller comparing against an earlier value must take
// a fresh one, as ExceptionUnit::reset() does.
void ExceptionModel::reset() {
    prigroup_ = 0;
    fault_enables_ = 0;
    prio_.assign(num_exceptions(), 0);
    pending_.reset();
    active_.reset();
    enabled_.assign(lines_, false);
    level_.assign(lines_, false);
    stack_.clear();
    status_ = {};
}

void ExceptionModel::set_priority_field(unsigned e, uint8_t v) {
    if (e < exc::kMemManage || e >= num_exceptions()) return;
    // With 3 priority bits the mask is 0xE0, so writing 0x7F stores 0x60.
    prio_[e] = v & priority_mask();
}

int ExceptionModel::group_priority(unsigned e) const {
    switch (e) {
        case exc::kReset: return exc::kPriorityReset;
        case exc::kNmi: return exc::kPriorityNmi;
        case exc::kHardFault: return exc::kPriorityHardFault;
        default: break;
    }
    // The group is the part of the field above bit prigroup_. With prigroup_ 5 the mask is 0xC0,
    // so a field of 0x60 has group priority 0x40 and subpriority 0x20; with prigroup_ 7 the mask
    // is 0 and configurable exceptions cannot preempt one another.
    const uint32_t group_mask = (0xFFu << (prigroup_ + 1)) & 0xFFu;
    return static_cast<int>(priority_field(e) & group_mask);
}

int ExceptionModel::subpriority(unsigned e) const {
    if (e <= exc::kHardFault) return 0;
    return static_cast<int>(priority_field(e) & ((2u << prigroup_) - 1));
}

int ExceptionModel::active_priority() const {
    int p = exc::kPriorityThread;
    // The whole stack is searched because its newest entry need not be the most urgent: priorities
    // can be rewritten while handlers are active, and write_shcsr() pushes entries in number
    // order.
    for (unsigned e : stack_) p = std::min(p, group_priority(e));
    return p;
}

int ExceptionModel::execution_priority(const Masks& m) const {
    int p = active_priority();
    const uint8_t basepri = m.basepri & priority_mask();
    // Each mask can only lower the number, never raise it. A BASEPRI of zero means no masking, so
    // it must be left out of the minimum rather than count as priority 0.
    if (basepri) p = std::min(p, static_cast<int>(basepri & ((0xFFu << (prigroup_ + 1)) & 0xFFu)));
    if (m.primask) p = std::min(p, 0);
    if (m.faultmask) p = std::min(p, -1);
    return p;
}

void ExceptionModel::set_pending(unsigned e, bool on) {
    // Number 0 is refused because highest_pending() and to_take() use it to mean "none".
    if (e == 0 || e >= num_exceptions()) return;
    if (on && !pending_[e]) ++pends_;
    pending_[e] = on;
}

void ExceptionModel::enable_line(unsigned line, bool on) {
    if (line < lines_) enabled_[line] = on;
}

void ExceptionModel::set_line_level(unsigned line, bool level) {
    if (line >= lines_) return;
    const unsigned e = exc::kFirstIrq + line;
    // A rise during the exception's own handler is only remembered in level_; deactivate() pends
    // it if the line is still high by then.
    if (level && !level_[line] && !active_[e] && !pending_[e]) {
        pending_[e] = true;
        ++pends_;
    }
    level_[line] = level;
}

bool ExceptionModel::fault_enabled(unsigned e) const {
    switch (e) {
        case exc::kMemManage: return fault_enables_ & shcsr::kMemFaultEna;
        case exc::kBusFault: return fault_enables_ & shcsr::kBusFaultEna;
        case exc::kUsageFault: return fault_enables_ & shcsr::kUsgFaultEna;
        default: return true;
    }
}

bool ExceptionModel::counts_as_pending(unsigned e) const {
    if (!pending_[e]) return false;
    // A disabled line keeps its pending bit, so enabling it later makes the exception eligible at
    // once.
    if (e >= exc::kFirstIrq) return enabled_[e - exc::kFirstIrq];
    if (e == exc::kDebugMonitor) return false;  // no debug monitor on this board
    return fault_enabled(e);
}

bool ExceptionModel::before(unsigned a, unsigned b) const {
    const int ga = group_priority(a), gb = group_priority(b);
    if (ga != gb) return ga < gb;
    const int sa = subpriority(a), sb = subpriority(b);
    if (sa != sb) return sa < sb;
    return a < b;
}

unsigned ExceptionModel::highest_pending() const {
    if (pending_.none()) return 0;
    unsigned best = 0;
    for (size_t e = pending_._Find_first(); e < num_exceptions(); e = pending_._Find_next(e)) {
        const auto u = static_cast<unsigned>(e);
        if (!counts_as_pending(u)) continue;
        if (!best || before(u, best)) best = u;
    }
    return best;
}

unsigned ExceptionModel::to_take(const Masks& m) const {
    const unsigned best = highest_pending();
    if (!best) return 0;
    // The comparison is strict, so an equal group priority waits: pending 0x40 does not preempt
    // active 0x40, whatever the subpriorities. Checking the best candidate is enough, since no
    // other has a lower group number.
    return group_priority(best) < execution_priority(m) ? best : 0;
}

// The search starts just past kFirstIrq - 1, and disabled lines count here, unlike in
// highest_pending().
bool ExceptionModel::isr_pending() const { return pending_._Find_next(exc::kFirstIrq - 1) < num_exceptions(); }

// The caller must pass a valid number that is not already active, since neither is checked and a
// repeat would put it on the stack twice.
void ExceptionModel::activate(unsigned e) {
    pending_[e] = false;
    active_[e] = true;
    stack_.push_back(e);
}

bool ExceptionModel::deactivate(unsigned e) {
    if (e >= num_exceptions() || !active_[e]) return false;
    active_[e] = false;
    auto it = std::find(stack_.rbegin(), stack_.rend(), e);
    // Removes the newest matching entry even when it is not on top; std::next(it).base() is the
    // forward iterator to the element that the reverse iterator designates.
    if (it != stack_.rend()) stack_.erase(std::next(it).base());
    if (e >= exc::kFirstIrq && level_[e - exc::kFirstIrq] && !pending_[e]) {
        pending_[e] = true;
        ++pends_;
    }
    return true;
}

// The HFSR bit is recorded even when the result is lockup. HardFault needs a priority above -1, so
// a fault under FAULTMASK or inside HardFault or NMI locks up.
FaultDecision ExceptionModel::escalate(uint32_t forced_bit, int priority) {
    status_.hfsr |= forced_bit;
    if (exc::kPriorityHardFault < priority) return {exc::kHardFault, forced_bit == hfsr::kForced};
    return {};  // a fault the core cannot take: lockup
}

FaultDecision ExceptionModel::raise_fault_at(FaultCause cause, int priority, const uint32_t* address) {
    if (cause.exception == exc::kHardFault) return escalate(cause.cfsr_bit, priority);
    // Status bits accumulate and are set before the decision, so an escalated fault still shows
    // its original cause.
    status_.cfsr |= cause.cfsr_bit;
    if (address) {
        if (cause.exception == exc::kMemManage) {
            status_.mmfar = *address;
            status_.cfsr |= cfsr::kMmarvalid;
        } else if (cause.exception == exc::kBusFault) {
            status_.bfar = *address;
            status_.cfsr |= cfsr::kBfarvalid;
        }
    }
    // A synchronous fault cannot wait: it is taken now by its own handler, or not at all.
    if (fault_enabled(cause.exception) && group_priority(cause.exception) < priority) return {cause.exception, false};
    return escalate(hfsr::kForced, priority);
}

FaultDecision ExceptionModel::raise_svc(const Masks& m) {
    if (group_priority(exc::kSvCall) < execution_priority(m)) return {exc::kSvCall, false};
    return escalate(hfsr::kForced, execution_priority(m));
}

uint32_t ExceptionModel::shcsr() const {
    uint32_t v = fault_enables_;
    auto bit = [&](bool on, uint32_t b) { v |= on ? b : 0; };
    bit(active_[exc::kMemManage], shcsr::kMemFaultAct);
    bit(active_[exc::kBusFault], shcsr::kBusFaultAct);
    bit(active_[exc::kUsageFault], shcsr::kUsgFaultAct);
    bit(active_[exc::kSvCall], shcsr::kSvCallAct);
    bit(active_[exc::kDebugMonitor], shcsr::kMonitorAct);
    bit(active_[exc::kPendSv], shcsr::kPendSvAct);
    bit(active_[exc::kSysTick], shcsr::kSysTickAct);
    bit(pending_[exc::kUsageFault], shcsr::kUsgFaultPended);
    bit(pending_[exc::kMemManage], shcsr::kMemFaultPended);
    bit(pending_[exc::kBusFault], shcsr::kBusFaultPended);
    bit(pending_[exc::kSvCall], shcsr::kSvCallPended);
    return v;
}

void ExceptionModel::write_shcsr(uint32_t v) {
    // The write replaces the whole state, so callers must read, modify and write back: a value
    // holding only kMemFaultEna would deactivate each exception listed below and clear the four
    // pending bits.
    fault_enables_ = v & (shcsr::kMemFaultEna | shcsr::kBusFaultEna | shcsr::kUsgFaultEna);
    // The active and pending bits are writable too (for context switchers that save them); the
    // nesting order of what becomes active this way is the order of the exception numbers.
    auto set_active = [&](unsigned e, uint32_t b) {
        const bool on = v & b;
        if (on && !active_[e]) {
            active_[e] = true;
            stack_.push_back(e);
        } else if (!on && active_[e]) {
            active_[e] = false;
            std::erase(stack_, e);
        }
    };
    set_active(exc::kMemManage, shcsr::kMemFaultAct);
    set_active(exc::kBusFault, shcsr::kBusFaultAct);
    set_active(exc::kUsageFault, shcsr::kUsgFaultAct);
    set_active(exc::kSvCall, shcsr::kSvCallAct);
    set_active(exc::kDebugMonitor, shcsr::kMonitorAct);
    set_active(exc::kPendSv, shcsr::kPendSvAct);
    set_active(exc::kSysTick, shcsr::kSysTickAct);
    pending_[exc::kUsageFault] = v & shcsr::kUsgFaultPended;
    pending_[exc::kMemManage] = v & shcsr::kMemFaultPended;
    pending_[exc::kBusFault] = v & shcsr::kBusFaultPended;
    pending_[exc::kSvCall] = v & shcsr::kSvCallPended;
}

}  // namespace brindle::sim
