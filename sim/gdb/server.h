#pragma once
// The debug port for a whole run, as a probe offers it: it listens on loopback for as long as the
// board runs, one debugger at a time. A debugger that detaches leaves the board running and can
// come back; a debugger that connects while the board runs halts the core where it is.
#include <functional>
#include <memory>
#include <string>

#include "sim/board.h"
#include "sim/gdb/run_control.h"
#include "sim/gdb/session.h"
#include "sim/gdb/socket.h"

namespace brindle::sim::gdb {

class Server final : public RunControl {
public:
    using Say = Session::Say;
    // `reset` performs a board reset for the debugger (monitor reset, restarting the program);
    // give_up() ends waits for packets (a stop signal came).
    Server(Board& board, Listener listener, std::function<bool()> give_up, Say say, Session::Reset reset);
    ~Server() override;

    // Waits for the first debugger before the core runs; false when give_up() said yes first.
    bool wait_for_debugger();

    Next before_slice() override;
    bool after_slice(StopReason stop) override;
    void run_ended(int signal) override;

private:
    void attach(Connection connection, bool waiting);
    void drop_if_gone();

    Board& board_;
    Listener listener_;
    std::function<bool()> give_up_;
    Say say_;
    Session::Reset reset_;
    std::unique_ptr<Session> session_;
};

}  // namespace brindle::sim::gdb
