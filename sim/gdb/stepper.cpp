#include "sim/gdb/stepper.h"

#include <exception>
#include <utility>

#include "sim/cpu/armv7m.h"

namespace brindle::sim::gdb {

uint32_t BoardCore::sp() const { return board_.reg(UC_ARM_REG_SP); }

uint32_t BoardCore::context() const { return board_.reg(UC_ARM_REG_IPSR) & sim::armv7m::xpsr::kIpsrMask; }

uint32_t BoardCore::handler(uint32_t exception) { return board_.exception_unit().vector(exception); }

bool Stepper::resume(bool step, std::optional<Range> range, bool moved) {
    const std::optional<uint32_t> after_watch = std::exchange(watch_stop_pc_, std::nullopt);
    if (step && !range && !moved && after_watch == core_.pc()) return false;
    range_ = range;
    stepping_ = step;
    if (step)
        begin_step();
    else
        lift(core_.pc());  // the debugger usually took it out itself
    return true;
}

void Stepper::lift(uint32_t addr) {
    if (!core_.debugger_breakpoint_at(addr)) return;
    core_.remove_breakpoint(addr);
    lifted_ = addr;
}

void Stepper::restore_lifted() {
    // Put back a breakpoint taken out to step off its instruction, if it is still wanted.
    if (!lifted_) return;
    if (core_.debugger_breakpoint_at(*lifted_) ||
        (serving_ && serving_->own_breakpoint && serving_->resume_at == *lifted_))
        core_.add_breakpoint(*lifted_);
    lifted_.reset();
}

void Stepper::begin_step() {
    start_ = {core_.pc(), core_.context(), core_.exceptions_taken()};
    lift(start_.pc);
}

Stepper::Outcome Stepper::after_slice(StopReason stop) {
    restore_lifted();
    if (stepping_) return after_step(stop);
    switch (stop) {
        case StopReason::Breakpoint: return Outcome::Breakpoint;
        case StopReason::Watchpoint: watch_stop_pc_ = core_.pc(); return Outcome::Watchpoint;
        case StopReason::Parked: return Outcome::Parked;
        case StopReason::Halted:  // the run loop's own halt: its run is over
        case StopReason::Limit:
        case StopReason::CallReturned: return Outcome::NotOurs;
    }
    return Outcome::NotOurs;
}

Stepper::Outcome Stepper::after_step(StopReason stop) {
    switch (stop) {
        case StopReason::Breakpoint:
            if (serving_ && core_.pc() == serving_->resume_at) {
                if (core_.context() != start_.context) {
                    // The handler itself runs through the resume address: a breakpoint of the
                    // debugger's there stops it; our own is stepped past.
                    if (!serving_->own_breakpoint) return Outcome::Breakpoint;
                    core_.remove_breakpoint(serving_->resume_at);
                    lifted_ = serving_->resume_at;
                    return Outcome::Continue;
                }
                end_serving();
                if (core_.pc() != start_.pc) return step_done();
                begin_step();  // the instruction is still to run
                return Outcome::Continue;
            }
            return Outcome::Breakpoint;
        case StopReason::Watchpoint: watch_stop_pc_ = core_.pc(); return Outcome::Watchpoint;
        case StopReason::Parked: return Outcome::Parked;
        case StopReason::Halted: return Outcome::NotOurs;
        case StopReason::Limit:
        case StopReason::CallReturned:
            if (serving_) return Outcome::Continue;  // the handler runs on
            if (core_.exceptions_taken() == start_.exceptions) return step_done();
            serve_exception();
            return Outcome::Continue;
    }
    return Outcome::NotOurs;
}

void Stepper::serve_exception() {
    // Either the exception came before the instruction (the core has run the handler's first
    // instruction; it returns to the instruction the step started at), or right after it (the
    // core is at the handler's entry, the frame just pushed from the stepped code holds where it
    // returns to).
    const uint32_t pc = core_.pc();
    const uint32_t sp = core_.sp();
    uint32_t resume_at = start_.pc;
    try {
        namespace frame = sim::armv7m::frame;
        if (pc == (core_.handler(core_.context()) & ~1u) &&
            (core_.read32(sp + 4 * frame::kXpsr) & sim::armv7m::xpsr::kIpsrMask) == start_.context)
            resume_at = core_.read32(sp + 4 * frame::kPc) & ~1u;
    } catch (const std::exception&) {
        // The frame is unreadable: the core will fault and park, which ends the step anyway.
    }
    const bool own = !core_.debugger_breakpoint_at(resume_at);
    if (own) core_.add_breakpoint(resume_at);
    serving_ = Serving{resume_at, own};
}

void Stepper::end_serving() {
    if (!serving_) return;
    if (serving_->own_breakpoint && !core_.debugger_breakpoint_at(serving_->resume_at))
        core_.remove_breakpoint(serving_->resume_at);
    serving_.reset();
}

Stepper::Outcome Stepper::step_done() {
    if (range_ && core_.pc() >= range_->begin && core_.pc() < range_->end) {
        begin_step();  // on through the range
        return Outcome::Continue;
    }
    return Outcome::Done;
}

void Stepper::stop() {
    restore_lifted();
    end_serving();
    range_.reset();
}

void Stepper::forget() {
    lifted_.reset();
    serving_.reset();
    range_.reset();
    watch_stop_pc_.reset();
}

}  // namespace brindle::sim::gdb
