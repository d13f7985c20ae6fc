#pragma once
// Runs the board in short slices of board time: between slices it streams the trace, redraws the
// progress line, paces to the wall clock when asked, and checks whether the run is over.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/gdb/run_control.h"
#include "sim/tool/progress.h"
#include "sim/tool/serial_sink.h"
#include "sim/tool/serial_watch.h"
#include "sim/tool/trace_recorder.h"

namespace brindle::sim::tool {

enum class EndReason {
    Duration,        // the requested board time has passed
    Reports,         // everything asked for happened: the reports were sent, the expected texts appeared
    Timeout,         // --timeout passed first
    FailText,        // the firmware printed a text that fails the run
    Parked,          // the core came to rest in a terminal handler
    InputEnded,      // no duration, and the signal ended without the reports coming
    Interrupted,     // a signal (Ctrl-C) asked us to stop
    ReaderGone,      // standard output was closed
    DebuggerKilled,  // the attached debugger ended the run
    Unmodelled,      // the image made an access the board does not model, under the error policy
};

struct RunSettings {
    std::optional<int64_t> duration_ps;
    std::optional<uint64_t> until_reports;
    bool realtime = false;
    // Texts the serial line must show, in order; texts that fail the run when they appear.
    std::vector<std::string> expect;
    std::vector<std::string> fail_texts;
    // Board time after which a run that has not got what it was asked for gives up.
    std::optional<int64_t> timeout_ps;
    // The duration is the length of the recording that drives PF0.
    bool duration_from_input = false;
    // Bytes of --serial-in for UART0's receive line, sent from the start of the run (and again
    // from the start after a board reset, as the signal is).
    std::string serial_in = {};
};

struct RunResult {
    EndReason reason = EndReason::Duration;
    int signal = 0;  // for Interrupted
    uint64_t reports = 0;
    std::chrono::duration<double> wall{};
    // The run's goals (a report count, expected texts) and how far it got with them.
    std::optional<uint64_t> until_reports;
    bool duration_from_input = false;
    SerialWatch watch{{}, {}};

    bool goals_asked() const;
    bool goals_met() const;

    // What the board counted before its last reset (a debugger's): a reset starts its counters
    // and its time again, the run's totals go on.
    struct Carried {
        unsigned resets = 0;
        uint64_t edges = 0, captures = 0, cycles = 0, warped = 0, warp_base = 0;
        int64_t ps = 0;
    } carried;
};

// The whole run's figures, across board resets.
struct RunTotals {
    uint64_t edges, captures, cycles, warped;
    int64_t board_ps;
    unsigned resets;
    double warp_share() const { return cycles ? static_cast<double>(warped) / static_cast<double>(cycles) : 0.0; }
};
RunTotals totals(Board& board, const RunResult& result);

// SIGINT, SIGTERM and SIGHUP end the run at once (the board's current slice is cut short at its next
// block of code), and the outputs are still completed; a
// repeat within a second is ignored and a later one ends the process at once without leaving a
// file (sim/io/stop_signals.h). Standard output closing is noticed as a write error, not a signal.
void install_stop_handlers();
// The signal that asked the run to stop, or 0.
int pending_stop_signal();

class RunLoop {
public:
    // Board time per slice. Slices are aligned to multiples of it, so where a run is cut never
    // depends on how fast it ran.
    static constexpr int64_t kSlicePs = 10'000'000'000;  // 10 ms
    // Without a duration, a run whose signal has ended stops this long after.
    static constexpr int64_t kAfterInputPs = 1'000'000'000'000;

    // The trace may be null. Installs the board's UART0 observer (and the trace's observers).
    // With a controller (an attached debugger) the core runs only when it says so, and the
    // stops it reports do not end the run.
    RunLoop(Board& board, SerialSink& serial, TraceRecorder* trace, Progress& progress, RunSettings settings,
            gdb::RunControl* control = nullptr);
    RunResult run();
    // Live input for UART0's receive line (a terminal on the pty, a TCP client, standard input),
    // looked at after every slice: what it has goes onto the line at the board time the slice
    // ended, behind what is still being sent.
    void set_live_input(std::function<std::string()> poll) { live_input_ = std::move(poll); }
    // A board reset in the middle of the run (a debugger's): flash keeps what was loaded, the core
    // starts from the vector table there, the signal starts afresh from `input`, board time from 0.
    // Throws when the run cannot take one (a trace, whose times would go back).
    void reset_board(std::unique_ptr<EdgeSource> input);

private:
    void on_char(const UartChar& c);
    void pace(std::chrono::steady_clock::time_point wall_start);

    Board& board_;
    SerialSink& serial_;
    TraceRecorder* trace_;
    Progress& progress_;
    RunSettings settings_;
    gdb::RunControl* control_;
    std::function<std::string()> live_input_;
    RunResult result_;  // the goals' progress, filled in as the run goes
    bool goals_met_ = false;
    // The goals were met inside a line: the run goes on to its carriage return, for so long at most.
    static constexpr int64_t kLineEndPs = 10'000'000'000;  // 10 ms, a long report at 115200 baud
    bool line_open_ = false;
    uint64_t line_deadline_ = 0;
    bool restarted_ = false;
};

}  // namespace brindle::sim::tool
