#pragma once
// A debugger's hold on a run. The run loop runs the board in slices; with a controller attached
// it asks before every slice whether the core may run (the controller may keep it stopped for as
// long as the debugger inspects it, or let it run a single instruction), and hands it every stop.
#include "sim/board.h"

namespace brindle::sim::gdb {

class RunControl {
public:
    enum class Next {
        Run,      // run a slice as usual
        Step,     // run one instruction
        Recheck,  // nothing ran: look at the run's own end conditions (a stop signal came) and ask again
        End,      // the debugger ended the run
    };
    virtual ~RunControl() = default;
    // Called before every slice; blocks while the debugger keeps the core stopped.
    virtual Next before_slice() = 0;
    // Called after every slice with how it ended; true when the stop is the debugger's to report
    // (a breakpoint, a watchpoint, a fault it shows), so the run goes on with the core stopped.
    virtual bool after_slice(StopReason stop) = 0;
    // The run is over for a reason of its own: its time passed (signal 0), or a signal ended it.
    virtual void run_ended(int signal) = 0;
};

}  // namespace brindle::sim::gdb
