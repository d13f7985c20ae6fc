#pragma once
// One debugger attached to the board over the remote serial protocol, in all-stop mode: while
// the core is stopped the session answers the debugger's packets (registers, memory, break- and
// watchpoints, queries); when the debugger resumes it, the run loop runs the board and hands each
// stop back here, to be reported. The board is in exact mode while a debugger is attached, so a
// breakpoint, a watchpoint or a single step ends at the very instruction boundary.
//
// Nothing the debugger sends can harm the board: packets are bounded in size, every argument is
// checked (a malformed one is answered with E01, an address the board does not have with E0e), and
// an unknown packet gets the empty reply that means "not supported".
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board.h"
#include "sim/gdb/packet.h"
#include "sim/gdb/points.h"
#include "sim/gdb/run_control.h"
#include "sim/gdb/socket.h"

namespace brindle::sim::gdb {

class Session final : public RunControl {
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

    bool attached() const { return state_ == State::Stopped || state_ == State::Running || state_ == State::Stepping; }
    // The debugger killed the run.
    bool killed() const { return state_ == State::Killed; }

private:
    enum class State { Stopped, Running, Stepping, Detached, Killed };
    using WatchKind = Points::WatchKind;
    struct Range {
        uint32_t begin, end;
    };
    // Where a single step started: the instruction, the exception it ran in, and how many
    // exceptions the core had taken, so an exception entered during the step is noticed.
    struct StepStart {
        uint32_t pc = 0;
        uint32_t context = 0;
        uint64_t exceptions = 0;
    };
    // An exception handler entered during a step, running until the core is back where it was.
    struct Serving {
        uint32_t resume_at = 0;
        bool own_breakpoint = false;  // the board's breakpoint there is ours, not the debugger's
    };

    void pump(int timeout_ms);
    void serve(const Incoming& in);
    bool interrupted_while_running();
    std::optional<std::string> handle(std::string_view packet);
    void send_packet(const std::string& payload);
    void send_raw(std::string_view bytes);
    void report_stop(const std::string& reply);
    void leave(State how, const std::string& why);

    std::string query(std::string_view packet);
    std::string monitor(std::string_view hex_command);
    // Resets the board and forgets every stop and step in progress; false (and said) when the
    // reset is not available.
    bool reset_board(std::string* why = nullptr);
    std::string features_read(std::string_view args);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string read_registers();
    std::string write_registers(std::string_view hex);
    std::string read_one_register(std::string_view args);
    std::string write_one_register(std::string_view args);
    std::string set_point(std::string_view packet, bool insert);
    std::string set_breakpoint(uint32_t addr, bool hard, bool insert);
    std::string set_watchpoint(uint32_t addr, uint32_t len, WatchKind kind, bool insert);
    std::optional<std::string> resume_simple(std::string_view packet);
    std::optional<std::string> resume_vcont(std::string_view actions);
    std::optional<std::string> resume(bool step, std::optional<uint32_t> addr, std::optional<Range> range);
    void restore_lifted();
    void begin_step();
    bool after_step(StopReason stop);
    void serve_exception();
    void end_serving();
    void step_done();
    uint32_t context() const;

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
    bool extended_ = false;  // the debugger asked for the extended protocol: it may restart the program
    // On the extended protocol, the debugger killed the program and has not started it again.
    bool program_killed_ = false;
    bool ack_mode_ = true;
    bool swbreak_ = false, hwbreak_ = false;  // the debugger understands these stop reasons
    std::string last_stop_;
    std::string last_sent_;           // the last packet as framed, sent again when the debugger asks
    Points points_{board_};           // the debugger's breakpoints and watchpoints
    std::optional<uint32_t> lifted_;  // a breakpoint taken out to step off its instruction
    std::optional<Range> step_range_;
    std::optional<uint32_t> watch_stop_pc_;  // where the last watchpoint stop left the core
    StepStart step_start_;
    std::optional<Serving> serving_;
    unsigned steps_since_poll_ = 0;
};

}  // namespace brindle::sim::gdb
