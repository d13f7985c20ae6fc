// The stepper on its own, driven by a scripted core: which slices it asks for, what it reports, and
// above all which breakpoints the board holds at every turn. A breakpoint left behind stops a later
// continue where the debugger set none; one taken away for good loses the debugger's stop. The
// debugger sessions see these only when the timing happens to line up; here every path is made
// to happen.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>

#include "sim/gdb/stepper.h"

namespace brindle::gdb_test {
namespace {

using sim::StopReason;
using sim::gdb::Stepper;
using Outcome = Stepper::Outcome;

constexpr uint32_t kCode = 0x200, kNext = 0x202, kHandler = 0x400, kSp = 0x20001000;
constexpr uint32_t kIrq = 16;  // the exception the scripted interrupt takes

class ScriptedCore final : public sim::gdb::SteppedCore {
public:
    uint32_t pc() const override { return pc_; }
    uint32_t sp() const override { return sp_; }
    uint32_t context() const override { return context_; }
    uint64_t exceptions_taken() const override { return taken_; }
    uint32_t handler(uint32_t exception) override { return exception == kIrq ? kHandler | 1u : 0; }
    uint32_t read32(uint32_t addr) override {
        const auto it = memory_.find(addr);
        if (it == memory_.end()) throw std::runtime_error("no memory there");
        return it->second;
    }
    void add_breakpoint(uint32_t addr) override { board_.insert(addr); }
    void remove_breakpoint(uint32_t addr) override { board_.erase(addr); }
    bool debugger_breakpoint_at(uint32_t addr) const override { return debugger_.count(addr) != 0; }

    // The core runs one instruction in the code it is in.
    void run_to(uint32_t pc) { pc_ = pc; }
    // An interrupt is taken with the core about to run `returns_to`: the frame on the stack says
    // so, and the core is at the handler's entry.
    void take_interrupt(uint32_t returns_to, bool frame_readable = true) {
        ++taken_;
        sp_ = kSp - 32;
        if (frame_readable) {
            memory_[sp_ + 4 * 6] = returns_to | 1u;  // the stacked pc
            memory_[sp_ + 4 * 7] = context_;         // the stacked xPSR: the interrupted code's exception
        }
        context_ = kIrq;
        pc_ = kHandler;
    }
    // The handler returns.
    void return_to(uint32_t pc) {
        context_ = 0;
        sp_ = kSp;
        pc_ = pc;
    }

    std::set<uint32_t> board_;     // the breakpoints the board holds
    std::set<uint32_t> debugger_;  // the debugger's own
private:
    uint32_t pc_ = kCode, sp_ = kSp, context_ = 0;
    uint64_t taken_ = 0;
    std::map<uint32_t, uint32_t> memory_;
};

class StepperAlone : public ::testing::Test {
protected:
    void set_debugger_breakpoint(uint32_t addr) {
        core.debugger_.insert(addr);
        core.board_.insert(addr);
    }

    ScriptedCore core;
    Stepper stepper{core};
};

TEST_F(StepperAlone, AStepRunsOneInstructionAndIsDone) {
    ASSERT_TRUE(stepper.resume(true, std::nullopt, false));
    EXPECT_TRUE(stepper.one_instruction());
    core.run_to(kNext);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Done);
}

TEST_F(StepperAlone, AStepOffADebuggerBreakpointLiftsItForThatInstructionOnly) {
    set_debugger_breakpoint(kCode);
    ASSERT_TRUE(stepper.resume(true, std::nullopt, false));
    EXPECT_EQ(core.board_.count(kCode), 0u) << "the core would stop before it moved";
    core.run_to(kNext);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Done);
    EXPECT_EQ(core.board_, std::set<uint32_t>{kCode});
}

TEST_F(StepperAlone, AContinueOffABreakpointStepsItThenRunsWithItBack) {
    set_debugger_breakpoint(kCode);
    ASSERT_TRUE(stepper.resume(false, std::nullopt, false));
    EXPECT_TRUE(stepper.one_instruction());
    core.run_to(kNext);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::NotOurs);
    EXPECT_EQ(core.board_, std::set<uint32_t>{kCode});
    EXPECT_FALSE(stepper.one_instruction()) << "full speed once the breakpoint is back";
    EXPECT_EQ(stepper.after_slice(StopReason::Breakpoint), Outcome::Breakpoint);
}

// The interrupt comes right after the stepped instruction: the core is at the handler's entry,
// the frame says where it returns. The handler runs at full speed to there; the step is done
// when the core is back, and the board's breakpoint for it is gone again.
TEST_F(StepperAlone, AnInterruptAfterTheInstructionRunsUnseenToItsReturn) {
    ASSERT_TRUE(stepper.resume(true, std::nullopt, false));
    core.take_interrupt(kNext);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Continue);
    EXPECT_TRUE(stepper.serving());
    EXPECT_FALSE(stepper.one_instruction());
    EXPECT_EQ(core.board_, std::set<uint32_t>{kNext});
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Continue) << "the handler runs on";
    core.return_to(kNext);
    EXPECT_EQ(stepper.after_slice(StopReason::Breakpoint), Outcome::Done);
    EXPECT_TRUE(core.board_.empty());
    EXPECT_FALSE(stepper.serving());
}

// The interrupt comes before the instruction (the core has run the handler's first instruction):
// it returns to where the step started, and the instruction is then stepped.
TEST_F(StepperAlone, AnInterruptBeforeTheInstructionLeavesItToStepAfter) {
    ASSERT_TRUE(stepper.resume(true, std::nullopt, false));
    core.take_interrupt(kCode);
    core.run_to(kHandler + 2);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Continue);
    EXPECT_EQ(core.board_, std::set<uint32_t>{kCode});
    core.return_to(kCode);
    EXPECT_EQ(stepper.after_slice(StopReason::Breakpoint), Outcome::Continue);
    EXPECT_TRUE(stepper.one_instruction()) << "the instruction is still to run";
    EXPECT_TRUE(core.board_.empty());
    core.run_to(kNext);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Done);
}

// The debugger's own breakpoint where the handler returns: it is used for the return and stays.
TEST_F(StepperAlone, ADebuggerBreakpointAtTheReturnOutlivesTheStep) {
    set_debugger_breakpoint(kNext);
    ASSERT_TRUE(stepper.resume(true, std::nullopt, false));
    core.take_interrupt(kNext);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Continue);
    core.return_to(kNext);
    EXPECT_EQ(stepper.after_slice(StopReason::Breakpoint), Outcome::Done);
    EXPECT_EQ(core.board_, std::set<uint32_t>{kNext});
}

// The handler itself runs through the return address. Our own breakpoint there is stepped past
// and put back for the return; the debugger's stops the core in the handler.
TEST_F(StepperAlone, TheHandlerPassingTheReturnAddressStopsOnlyAtTheDebuggers) {
    ASSERT_TRUE(stepper.resume(true, std::nullopt, false));
    core.take_interrupt(kNext);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Continue);
    core.run_to(kNext);  // still in the handler's context
    EXPECT_EQ(stepper.after_slice(StopReason::Breakpoint), Outcome::Continue);
    EXPECT_TRUE(core.board_.empty()) << "lifted to step past it";
    EXPECT_TRUE(stepper.one_instruction());
    core.run_to(kNext + 2);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Continue);
    EXPECT_EQ(core.board_, std::set<uint32_t>{kNext}) << "back for the return";
    core.return_to(kNext);
    EXPECT_EQ(stepper.after_slice(StopReason::Breakpoint), Outcome::Done);
    EXPECT_TRUE(core.board_.empty());

    set_debugger_breakpoint(kNext);
    core.run_to(kCode);
    ASSERT_TRUE(stepper.resume(true, std::nullopt, false));
    core.take_interrupt(kNext);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Continue);
    core.run_to(kNext);
    EXPECT_EQ(stepper.after_slice(StopReason::Breakpoint), Outcome::Breakpoint);
    stepper.stop();
    EXPECT_EQ(core.board_, std::set<uint32_t>{kNext});
}

// A stop reported while a handler is served (a watchpoint in it) takes our breakpoint away.
TEST_F(StepperAlone, AStopInsideTheHandlerLeavesOnlyTheDebuggersBreakpoints) {
    set_debugger_breakpoint(0x300);
    ASSERT_TRUE(stepper.resume(true, std::nullopt, false));
    core.take_interrupt(kNext);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Continue);
    EXPECT_EQ(stepper.after_slice(StopReason::Watchpoint), Outcome::Watchpoint);
    stepper.stop();
    EXPECT_EQ(core.board_, std::set<uint32_t>{0x300});
    EXPECT_FALSE(stepper.serving());
}

// An unreadable frame: the handler is taken to return to where the step started.
TEST_F(StepperAlone, AnUnreadableFrameServesToTheStepsStart) {
    ASSERT_TRUE(stepper.resume(true, std::nullopt, false));
    core.take_interrupt(kNext, false);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Continue);
    EXPECT_EQ(core.board_, std::set<uint32_t>{kCode});
}

TEST_F(StepperAlone, ARangeStepGoesOnWhileThePcStaysInside) {
    ASSERT_TRUE(stepper.resume(true, Stepper::Range{kCode, kCode + 6}, false));
    for (const uint32_t pc : {kCode + 2, kCode + 4}) {
        core.run_to(pc);
        EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Continue) << pc;
        EXPECT_TRUE(stepper.one_instruction());
    }
    core.run_to(kCode + 6);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Done);
    // Once the stop is reported, the range is gone: the next step is a single one.
    stepper.stop();
    core.run_to(kCode);
    ASSERT_TRUE(stepper.resume(true, std::nullopt, false));
    core.run_to(kCode + 2);
    EXPECT_EQ(stepper.after_slice(StopReason::Limit), Outcome::Done);
}

// After a watchpoint stop the board is one instruction past the access: the step the debugger
// asks for next is made already, unless it moved the core or asked for a range.
TEST_F(StepperAlone, TheStepAfterAWatchpointStopIsMadeAlready) {
    ASSERT_TRUE(stepper.resume(false, std::nullopt, false));
    EXPECT_EQ(stepper.after_slice(StopReason::Watchpoint), Outcome::Watchpoint);
    EXPECT_FALSE(stepper.resume(true, std::nullopt, false));
    EXPECT_TRUE(stepper.resume(true, std::nullopt, false)) << "only the one step right after";

    EXPECT_EQ(stepper.after_slice(StopReason::Watchpoint), Outcome::Watchpoint);
    EXPECT_TRUE(stepper.resume(true, std::nullopt, true));
    EXPECT_EQ(stepper.after_slice(StopReason::Watchpoint), Outcome::Watchpoint);
    EXPECT_TRUE(stepper.resume(true, Stepper::Range{kCode, kNext}, false));
    EXPECT_EQ(stepper.after_slice(StopReason::Watchpoint), Outcome::Watchpoint);
    core.run_to(kNext);
    EXPECT_TRUE(stepper.resume(true, std::nullopt, false)) << "the core is elsewhere";
    EXPECT_EQ(stepper.after_slice(StopReason::Watchpoint), Outcome::Watchpoint);
    stepper.forget();  // a reset
    EXPECT_TRUE(stepper.resume(true, std::nullopt, false));
}

TEST_F(StepperAlone, TheRunLoopsOwnStopsAreNotTheDebuggers) {
    ASSERT_TRUE(stepper.resume(true, std::nullopt, false));
    EXPECT_EQ(stepper.after_slice(StopReason::Halted), Outcome::NotOurs);
    EXPECT_EQ(stepper.after_slice(StopReason::Parked), Outcome::Parked);
    ASSERT_TRUE(stepper.resume(false, std::nullopt, false));
    for (const StopReason r : {StopReason::Halted, StopReason::Limit, StopReason::CallReturned})
        EXPECT_EQ(stepper.after_slice(r), Outcome::NotOurs);
}

}  // namespace
}  // namespace brindle::gdb_test
