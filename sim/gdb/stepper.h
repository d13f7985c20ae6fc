#pragma once
// How the core resumes for the debugger: a continue, or a single step (or a range step, single
// steps while the core stays in the range), and when such a run is over.
//
// An interrupt that comes due at a step's instruction boundary would take the core into its
// handler, and the debugger, which knows nothing of exception entry, would stop there in the
// middle of a "next". Instead the handler runs to completion at full speed, as a debug probe's
// interrupt masking on step does, and the step is made when the core is back where it was;
// breakpoints and watchpoints inside the handler still stop it.
//
// A breakpoint on the instruction the core resumes at would stop it before it moved: the stepper
// lifts it for one instruction and puts it back after.
#include <cstdint>
#include <optional>

#include "sim/board.h"
#include "sim/gdb/points.h"

namespace brindle::sim::gdb {

// What the stepper needs of the core and the debugger's breakpoints, so it can be driven without
// a board.
class SteppedCore {
public:
    virtual ~SteppedCore() = default;
    virtual uint32_t pc() const = 0;
    virtual uint32_t sp() const = 0;
    // The exception the core runs in (IPSR); 0 in thread mode.
    virtual uint32_t context() const = 0;
    // How many exceptions the core has taken since it started.
    virtual uint64_t exceptions_taken() const = 0;
    // The handler's address of an exception as the core's entry reads it, from the vector table
    // at VTOR (0 when the entry cannot be read).
    virtual uint32_t handler(uint32_t exception) = 0;
    // A word as the debugger reads memory; throws where the board has none.
    virtual uint32_t read32(uint32_t addr) = 0;
    // The board's breakpoints, which stop the core before the instruction at addr.
    virtual void add_breakpoint(uint32_t addr) = 0;
    virtual void remove_breakpoint(uint32_t addr) = 0;
    // Whether the debugger has a breakpoint of its own at addr.
    virtual bool debugger_breakpoint_at(uint32_t addr) const = 0;
};

// The board's core, with the debugger's breakpoints from its ledger.
class BoardCore final : public SteppedCore {
public:
    BoardCore(Board& board, const Points& points) : board_(board), points_(points) {}
    uint32_t pc() const override { return board_.pc(); }
    uint32_t sp() const override;
    uint32_t context() const override;
    uint64_t exceptions_taken() const override { return board_.exceptions_taken(); }
    uint32_t handler(uint32_t exception) override;
    uint32_t read32(uint32_t addr) override { return board_.debug_read32(addr); }
    void add_breakpoint(uint32_t addr) override { board_.add_breakpoint(addr); }
    void remove_breakpoint(uint32_t addr) override { board_.remove_breakpoint(addr); }
    bool debugger_breakpoint_at(uint32_t addr) const override { return points_.breakpoint_at(addr); }

private:
    Board& board_;
    const Points& points_;
};

class Stepper {
public:
    struct Range {
        uint32_t begin, end;
    };
    // How a slice the stepper ran ended for the debugger.
    enum class Outcome {
        Continue,    // the run goes on: nothing to report yet
        Done,        // the step is made: report a trap
        Breakpoint,  // one of the debugger's breakpoints stopped the core
        Watchpoint,  // a watchpoint stopped the core
        Parked,      // the core parked (a fault, a lockup, the end of its code)
        NotOurs,     // the run loop's own stop (its time passed, a halt): not the debugger's
    };

    explicit Stepper(SteppedCore& core) : core_(core) {}
    Stepper(const Stepper&) = delete;
    Stepper& operator=(const Stepper&) = delete;

    // The core resumes where it is: a step (a range step with `range`) or a continue. `moved` says
    // the debugger set pc for it. False when the step asked for is already made, so the stop is
    // due at once: the debugger takes an ARM watchpoint to stop the core before the accessing
    // instruction and steps over it before comparing values; the board stops after that
    // instruction, so the step that follows a watchpoint stop has been made already, and the stop
    // shows the very instruction after the access rather than one further on (which, after a
    // store just before a handler's return, would be in other code altogether).
    bool resume(bool step, std::optional<Range> range, bool moved);

    bool stepping() const { return stepping_; }
    // A handler entered during a step runs to its return.
    bool serving() const { return serving_.has_value(); }
    // The next slice runs a single instruction (a step, or stepping off a lifted breakpoint).
    bool one_instruction() const { return stepping_ ? !(serving_ && !lifted_) : lifted_.has_value(); }

    // A slice ended with `stop`.
    Outcome after_slice(StopReason stop);

    // The run is over for the debugger (a stop is reported, or the debugger leaves): the board's
    // breakpoints are the debugger's again.
    void stop();
    // After a board reset: whatever was in progress belonged to the old run (the board's
    // breakpoints are already the debugger's, the core being stopped).
    void forget();

private:
    // Where a single step started: the instruction, the exception it ran in, and how many
    // exceptions the core had taken, so an exception entered during the step is noticed.
    struct Start {
        uint32_t pc = 0;
        uint32_t context = 0;
        uint64_t exceptions = 0;
    };
    // An exception handler entered during a step, running until the core is back where it was.
    struct Serving {
        uint32_t resume_at = 0;
        bool own_breakpoint = false;  // the board's breakpoint there is ours, not the debugger's
    };

    void lift(uint32_t addr);
    void restore_lifted();
    void begin_step();
    Outcome after_step(StopReason stop);
    void serve_exception();
    void end_serving();
    Outcome step_done();

    SteppedCore& core_;
    bool stepping_ = false;
    std::optional<uint32_t> lifted_;  // a breakpoint taken out to step off its instruction
    std::optional<Range> range_;
    std::optional<uint32_t> watch_stop_pc_;  // where the last watchpoint stop left the core
    Start start_;
    std::optional<Serving> serving_;
};

}  // namespace brindle::sim::gdb
