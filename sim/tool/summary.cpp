#include "sim/tool/summary.h"

#include <cstring>
#include <fmt/format.h>


namespace brindle::sim::tool {
namespace {

bool stopped_badly(Parked p) {
    return p == Parked::Nmi || p == Parked::Fault || p == Parked::Default || p == Parked::Lockup;
}

const char* why_parked(Parked p) {
    switch (p) {
        case Parked::Nmi: return "a non-maskable interrupt";
        case Parked::Fault: return "a fault";
        case Parked::Default: return "an interrupt without a handler of its own";
        case Parked::Lockup: return "a fault inside the fault handler";
        default: return "";
    }
}

std::string ended_by(const RunResult& r) {
    switch (r.reason) {
        case EndReason::Duration: return "the requested board time passed";
        case EndReason::Reports: return fmt::format("{} reports were sent", r.reports);
        case EndReason::Parked: return "the core came to rest in a terminal handler";
        case EndReason::InputEnded: return "the input signal ended before the requested reports";
        case EndReason::Interrupted: return fmt::format("of signal {} ({})", r.signal, ::strsignal(r.signal));
        case EndReason::ReaderGone: return "standard output was closed";
        case EndReason::DebuggerKilled: return "the debugger killed the run";
    }
    return "?";
}

}  // namespace

int exit_status(const Board& board, const RunResult& result) {
    if (stopped_badly(board.parked())) return 1;
    if (result.reason == EndReason::Interrupted) return 128 + result.signal;
    return 0;
}

std::string summary(Board& board, const RunResult& result, const SerialSink& serial, const std::string& input) {
    const int64_t board_ps = board.ps_from_cycles(board.now());
    const double board_s = static_cast<double>(board_ps) / 1e12;
    const double wall_s = result.wall.count();
    const double warped =
        board.now() ? 100.0 * static_cast<double>(board.warped_cycles()) / static_cast<double>(board.now()) : 0.0;

    std::string s = "brindle-sim: PF0: " + input + "\n";
    s += fmt::format("brindle-sim: {} edges sent, {} captures taken, {} reports printed ({} serial bytes)\n",
                     board.edges_sent(), board.timer0().captures(), result.reports, serial.bytes());
    s += fmt::format("brindle-sim: board time {:.6f} s in {:.3f} s of wall time ({}x), {:.1f}% of it warped idle time\n",
                     board_s, wall_s,
                     wall_s > 0 ? fmt::format("{:.1f}", board_s / wall_s) : std::string("-"), warped);
    s += fmt::format("brindle-sim: stopped because {}\n", ended_by(result));
    const Parked where = board.parked();
    if (stopped_badly(where)) {
        s += fmt::format("brindle-sim: the core is parked in {} after {}, at {}\n", to_string(where), why_parked(where),
                         board.image().describe(board.pc()));
    } else if (where == Parked::AfterMain) {
        s += fmt::format("brindle-sim: main returned; the core is parked in {}\n", to_string(where));
    }
    if (const std::string note = serial.delivery_note(); !note.empty()) s += "brindle-sim: " + note + "\n";
    return s;
}

}  // namespace brindle::sim::tool
