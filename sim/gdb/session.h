#pragma once
// One debugger attached to the board over the remote serial protocol, in all-stop mode: while
// the core is stopped the session answers the debugger's packets (registers, memory, break- and
// watchpoints, queries); when the debugger resumes it, the run loop runs the board and hands each
// stop back here, to be reported. The board is in exact mode while a debugger is attached, so a
// breakpoint, a watchpoint or a single step ends at the very instruction boundary.
//
// The packets themselves are the command table's (commands.h), stepping the stepper's
// (stepper.h); the session holds the connection and hands the core between them and the run loop.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "sim/board.h"
#include "sim/gdb/commands.h"
#include "sim/gdb/packet.h"
#include "sim/gdb/points.h"
#include "sim/gdb/run_control.h"
#include "sim/gdb/socket.h"
#include "sim/gdb/stepper.h"

namespace brindle::sim::gdb {

class Session final : public RunControl, private Host {
public:
    // Messages for the user (one line each, without a newline).
    using Say = std::function<void(const std::string&)>;
    // A board reset as a probe makes it: the core back at its reset vector, the peripherals and the
    // signal afresh, flash as the debugger left it. Throws with the reason when it cannot be done.
    using Reset = std::function<void()>;

    // The core is stopped before its first instruction until the debugger resumes it. give_up()
    // is asked while waiting for the debugger; when it says yes the wait ends (Next::Recheck).
    Session(Board& board, Connection connection, std::function<bool()> give_up, Say say);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Without one, the reset commands say they are not available.
    void set_reset(Reset reset) { reset_ = std::move(reset); }

    Next before_slice() override;
    bool after_slice(StopReason stop) override;
    void run_ended(int signal) override;

    bool attached() const { return state_ == State::Stopped || state_ == State::Running; }
    // The debugger killed the run.
    bool killed() const { return state_ == State::Killed; }

private:
    // Running: the stepper's continue or step.
    enum class State { Stopped, Running, Detached, Killed };

    void pump(int timeout_ms);
    void serve(const Incoming& in);
    bool interrupted_while_running();
    void send_packet(const std::string& payload);
    void send_raw(std::string_view bytes);
    void report_stop(const std::string& reply);
    void leave(State how, const std::string& why);

    // What the packets ask of the session.
    std::string last_stop() const override { return last_stop_; }
    void resume(const Resume& how) override;
    bool reset(std::string& why) override;
    void console(const std::string& text) override;

    std::string breakpoint_stop();
    std::string watchpoint_stop();
    std::string parked_stop();

    Board& board_;
    Connection conn_;
    std::function<bool()> give_up_;
    Say say_;
    PacketReader reader_;
    std::deque<Incoming> inbox_;
    State state_ = State::Stopped;
    Reset reset_;
    bool ack_mode_ = true;
    std::string last_stop_;
    std::string last_sent_;  // the last packet as framed, sent again when the debugger asks
    Points points_{board_};  // the debugger's breakpoints and watchpoints
    BoardCore core_{board_, points_};
    Stepper stepper_{core_};
    Commands commands_{board_, points_, *this};
    unsigned steps_since_poll_ = 0;
};

}  // namespace brindle::sim::gdb
