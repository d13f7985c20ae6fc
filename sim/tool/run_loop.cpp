#include "sim/tool/run_loop.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "sim/periph/memory_map.h"

#include "sim/io/stop_signals.h"

namespace brindle::sim::tool {

void install_stop_handlers() { sim::install_stop_signals("brindle-sim"); }

int pending_stop_signal() { return sim::first_stop_signal(); }

bool RunResult::goals_asked() const { return until_reports || !watch.expected().empty(); }

RunTotals totals(Board& board, const RunResult& r) {
    const auto& c = r.carried;
    const uint64_t warped_now = board.warped_cycles();
    // A count below the base means the board's warp counter has begun again, so all of it is new.
    // With a base of 500, a reading of 800 adds 300 and a reading of 200 adds 200.
    const uint64_t warped_since = warped_now >= c.warp_base ? warped_now - c.warp_base : warped_now;
    return RunTotals{c.edges + board.edges_sent(), c.captures + board.timer0().captures(),   c.cycles + board.now(),
                     c.warped + warped_since,      c.ps + board.ps_from_cycles(board.now()), c.resets};
}

// A missing report count passes as met, so ask goals_asked() as well to tell a goal reached from
// no goal at all.
bool RunResult::goals_met() const { return (!until_reports || reports >= *until_reports) && watch.all_expected(); }

RunLoop::RunLoop(Board& board, SerialSink& serial, TraceRecorder* trace, Progress& progress, RunSettings settings,
                 gdb::RunControl* control)
    : board_(board), serial_(serial), trace_(trace), progress_(progress), settings_(settings), control_(control) {
    result_.until_reports = settings_.until_reports;
    result_.duration_from_input = settings_.duration_from_input;
    result_.watch = SerialWatch(settings_.expect, settings_.fail_texts);
    board_.uart(0).on_char([this](const UartChar& c) { on_char(c); });
    board_.uart(0).receive(settings_.serial_in);
    if (trace_) {
        board_.uart(0).on_receive([this](const UartChar& c) { trace_->uart_rx_char(c); });
        board_.on_pin_edge([this](uint64_t cycle, bool level) { trace_->pin_edge(cycle, level); });
        board_.on_exception([this](uint64_t cycle, unsigned exc, bool enter) { trace_->exception(cycle, exc, enter); });
    }
}

void RunLoop::on_char(const UartChar& c) {
    serial_.put(c.value);
    progress_.serial(c.value);
    if (trace_) trace_->uart_char(c);
    const SerialWatch::Event seen = result_.watch.feed(c.value);
    if (c.value == '\r') ++result_.reports;
    // Characters arrive as their last stop bit ends, possibly while the core runs: a halt ends
    // the current run at that boundary, warp or no warp.
    if (seen == SerialWatch::Event::Failed) {
        board_.request_halt();
    } else if (!goals_met_ && result_.goals_asked() && result_.goals_met()) {
        goals_met_ = true;
        // An expected text is met in the middle of its line: the run ends with that line, at its
        // carriage return, so the output holds whole reports and the count is what the screen shows.
        line_open_ = c.value != '\r';
        if (line_open_)
            line_deadline_ = board_.now() + board_.cycles_from_ps(kLineEndPs);
        else
            board_.request_halt();
    } else if (line_open_ && c.value == '\r') {
        line_open_ = false;
        board_.request_halt();
    }
}

void RunLoop::pace(std::chrono::steady_clock::time_point wall_start) {
    // Picoseconds to nanoseconds: a 10 ms slice is 10,000,000,000 ps, or 10,000,000 ns.
    const auto board_time = std::chrono::nanoseconds(board_.ps_from_cycles(board_.now()) / 1000);
    const auto target = wall_start + board_time;
    // Short naps, so a stop request is seen promptly even if board time is far ahead.
    while (!pending_stop_signal()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= target) break;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(target - now, std::chrono::milliseconds(50)));
    }
}

void RunLoop::reset_board(std::unique_ptr<EdgeSource> input) {
    if (trace_) throw std::runtime_error("not while --trace records the run (its times would go back)");
    auto& carried = result_.carried;
    const RunTotals so_far = totals(board_, result_);
    carried.edges = so_far.edges;
    carried.captures = so_far.captures;
    carried.cycles = so_far.cycles;
    carried.warped = so_far.warped;
    carried.ps = so_far.board_ps;
    ++carried.resets;
    // Flash keeps what the debugger loaded into it, as on a real chip: the core starts from there.
    board_.reset(ResetKind::Debugger);
    board_.uart(0).on_char([this](const UartChar& c) { on_char(c); });
    board_.uart(0).clear_line();
    board_.uart(0).receive(settings_.serial_in);
    board_.set_input(std::move(input));
    carried.warp_base = board_.warped_cycles();
    restarted_ = true;
}

RunResult RunLoop::run() {
    // A stop signal ends the board's run at its next block boundary, not only between slices: a
    // slice of a fast signal (or of a firmware that takes an interrupt for each of its edges) may
    // take far longer in wall time than the signal may wait.
    const sim::StopRelay relay([](void* board) { static_cast<Board*>(board)->request_halt(); }, &board_);
    RunResult& result = result_;
    const auto wall_start = std::chrono::steady_clock::now();
    constexpr uint64_t kStillGoing = UINT64_MAX;
    uint64_t input_ended_at = kStillGoing;  // board time the signal ended at
    // Wall time the debugger kept the core stopped: board time stood still, so pacing skips it.
    std::chrono::steady_clock::duration held{};
    for (;;) {
        if (pending_stop_signal()) {
            result.reason = EndReason::Interrupted;
            result.signal = pending_stop_signal();
            break;
        }
        if (result.watch.failed_on()) {
            result.reason = EndReason::FailText;
            break;
        }
        if (goals_met_ && (!line_open_ || board_.now() >= line_deadline_)) {
            result.reason = EndReason::Reports;
            break;
        }
        if (serial_.reader_gone()) {
            result.reason = EndReason::ReaderGone;
            break;
        }
        const uint64_t now = board_.now();
        // Limits count the whole run's board time, across resets.
        const uint64_t before = result.carried.cycles;
        auto limit = [&](const std::optional<int64_t>& ps) {
            if (!ps) return UINT64_MAX;
            const uint64_t c = board_.cycles_from_ps(*ps);
            return c > before ? c - before : 0;
        };
        const uint64_t duration_end = limit(settings_.duration_ps);
        const uint64_t timeout_end = limit(settings_.timeout_ps);
        const uint64_t end = std::min({duration_end, timeout_end, line_open_ ? line_deadline_ : UINT64_MAX});
        if (goals_met_ && now >= end) {
            result.reason = EndReason::Reports;
            break;
        }
        if (now >= end) {
            result.reason = now >= duration_end ? EndReason::Duration : EndReason::Timeout;
            break;
        }
        if (!settings_.duration_ps && board_.input_exhausted()) {
            if (input_ended_at == kStillGoing) input_ended_at = now;
            if (board_.ps_from_cycles(now - input_ended_at) >= kAfterInputPs) {
                result.reason = EndReason::InputEnded;
                break;
            }
        }
        bool one_instruction = false;
        if (control_) {
            const auto asked = std::chrono::steady_clock::now();
            const gdb::RunControl::Next go = control_->before_slice();
            held += std::chrono::steady_clock::now() - asked;
            if (go == gdb::RunControl::Next::End) {
                result.reason = EndReason::DebuggerKilled;
                break;
            }
            if (go == gdb::RunControl::Next::Recheck) continue;
            if (std::exchange(restarted_, false)) {
                // Board time began again: so do the waits measured in it.
                input_ended_at = kStillGoing;
                held = std::chrono::steady_clock::now() - wall_start;
                continue;
            }
            one_instruction = go == gdb::RunControl::Next::Step;
        }
        const uint64_t slice = std::max<uint64_t>(board_.cycles_from_ps(kSlicePs), 1);
        const uint64_t next = one_instruction ? now + 1 : std::min(end, (now / slice + 1) * slice);
        const StopReason stop = board_.run_until(next);

        // The tool streams what it needs; the board's own records of every access would only grow.
        board_.uart(0).clear_sent();
        serial_.slice_end();
        if (live_input_)
            if (const std::string typed = live_input_(); !typed.empty()) board_.uart(0).receive(typed);
        if (trace_) trace_->flush();
        if (board_.unmodelled().stopped()) {
            result.reason = EndReason::Unmodelled;
            break;
        }
        const bool debugger_stop = control_ && control_->after_slice(stop);
        if (stop == StopReason::Parked && !debugger_stop) {
            result.reason = EndReason::Parked;
            break;
        }
        if (settings_.realtime) pace(wall_start + held);
        // The whole run's board time, as its reports and its limits count, across resets.
        progress_.update(result.carried.ps + board_.ps_from_cycles(board_.now()), result.reports);
    }
    if (control_ && result.reason != EndReason::DebuggerKilled)
        control_->run_ended(result.reason == EndReason::Interrupted ? result.signal : 0);
    result.wall = std::chrono::steady_clock::now() - wall_start;
    progress_.clear();
    return result;
}

}  // namespace brindle::sim::tool
