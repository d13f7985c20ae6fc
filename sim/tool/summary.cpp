/*
 * Puts the end of a run into words and into an exit status. The facts come from the run's result,
 * from where the core is parked and from the serial sink, and the functions here only read them.
 * summary() assembles its text from the smaller helpers, and exit_status() weighs the same facts
 * by priority. Both ask judged() before they hold unmet goals against a run, so that rule is kept
 * in one place.
 */
#include "sim/tool/summary.h"

#include <cstring>
#include <fmt/format.h>

#include "sim/signal/text_util.h"
#include "sim/tool/fault_words.h"

namespace brindle::sim::tool {

// Parked::AfterMain is left out: a core at rest there has not failed.
bool stopped_badly(Parked p) {
    return p == Parked::Nmi || p == Parked::Fault || p == Parked::Default || p == Parked::Lockup;
}

// Has words for exactly the states stopped_badly() accepts. A state added there needs a case here
// too, or the summary's sentence ends after "after".
const char* why_parked(Parked p) {
    switch (p) {
        case Parked::Nmi: return "a non-maskable interrupt";
        case Parked::Fault: return "a fault";
        case Parked::Default: return "an interrupt without a handler of its own";
        case Parked::Lockup: return "a fault taken where none can be (in HardFault or NMI, or entering one)";
        default: return "";
    }
}

// Only 1 takes the singular, so zero reads "0 edges".
std::string count_of(uint64_t n, const char* singular, const char* plural) {
    return fmt::format("{} {}", n, n == 1 ? singular : plural);
}

// Each text completes "stopped because ...", which is why the signal's begins with "of". The
// switch names each reason without a default, so a compiler can warn when a new one is left out.
std::string ended_by(const RunResult& r) {
    switch (r.reason) {
        case EndReason::Duration:
            return r.duration_from_input ? "the recording ended" : "the requested board time passed";
        case EndReason::Timeout: return "the --timeout passed";
        case EndReason::Reports: {
            std::string s;
            // Either goal may be absent. With three reports and two expected texts the result is
            // "3 reports were sent and every expected text appeared".
            if (r.until_reports)
                s = r.reports == 1 ? "1 report was sent" : fmt::format("{} reports were sent", r.reports);
            if (!r.watch.expected().empty()) {
                if (!s.empty()) s += " and ";
                s += r.watch.expected().size() == 1 ? "the expected text appeared" : "every expected text appeared";
            }
            return s;
        }
        case EndReason::FailText:
            return "the serial output showed the fail text " + quoted(r.watch.failed_on().value_or(""), 200);
        case EndReason::Parked: return "the core came to rest in a terminal handler";
        case EndReason::InputEnded: return "the input signal ended";
        case EndReason::Interrupted: return fmt::format("of signal {} ({})", r.signal, ::strsignal(r.signal));
        case EndReason::ReaderGone: return "standard output was closed";
        case EndReason::DebuggerKilled: return "the debugger killed the run";
        case EndReason::Unmodelled:
            return "the image made an access the board does not model (--unmodelled=error stops the run there)";
    }
    return "?";
}

// Rewords only the interruption, whose clause in ended_by() cannot stand without "because"; the
// other reasons read well alone.
std::string end_text(const RunResult& r) {
    if (r.reason == EndReason::Interrupted)
        return fmt::format("signal {} ({}) stopped the run", r.signal, ::strsignal(r.signal));
    return ended_by(r);
}

// Fixed identifiers, without the counts and texts that ended_by() puts in. Reports becomes
// "goals_met" because that reason covers expected texts as well as reports.
const char* end_reason_id(EndReason r) {
    switch (r) {
        case EndReason::Duration: return "duration";
        case EndReason::Timeout: return "timeout";
        case EndReason::Reports: return "goals_met";
        case EndReason::FailText: return "fail_text";
        case EndReason::Parked: return "parked";
        case EndReason::InputEnded: return "input_ended";
        case EndReason::Interrupted: return "interrupted";
        case EndReason::ReaderGone: return "reader_gone";
        case EndReason::DebuggerKilled: return "debugger_killed";
        case EndReason::Unmodelled: return "unmodelled";
    }
    return "?";
}

namespace {

// Runs that the user or a reader ended are not judged on their goals.
bool judged(const RunResult& r) {
    // An unmodelled access is left out too: it stops the run early and has an exit status of its
    // own.
    return r.reason != EndReason::Interrupted && r.reason != EndReason::ReaderGone &&
           r.reason != EndReason::DebuggerKilled && r.reason != EndReason::Unmodelled;
}

}  // namespace

std::vector<std::string> unmodelled_lines(const Board& board) {
    std::vector<std::string> out;
    for (const UnmodelledAccess& a : board.unmodelled().accesses()) out.push_back(describe(a, board.image()));
    return out;
}

// Does not ask whether the run should be judged; summary() does that before calling. Both goals
// can be unmet at once, which gives two lines.
std::vector<std::string> unmet_goals(const RunResult& r) {
    std::vector<std::string> out;
    // With 5 asked for and 2 sent, count_of() supplies "2 reports were", and the line ends "only 2
    // reports were sent".
    if (r.until_reports && r.reports < *r.until_reports)
        out.push_back(r.reports == 0
                          ? fmt::format("--until-reports {} was not reached: no report was sent", *r.until_reports)
                          : fmt::format("--until-reports {} was not reached: only {} sent", *r.until_reports,
                                        count_of(r.reports, "report was", "reports were")));
    // Only the first missing text is named: expectations are met in order, so those after it could
    // not have been met yet.
    if (const std::string* next = r.watch.first_unmet())
        out.push_back(fmt::format("--expect {} did not appear ({} of {} met)", quoted(*next, 200),
                                  r.watch.expected_met(),
                                  count_of(r.watch.expected().size(), "expectation", "expectations")));
    return out;
}

// The order of the tests is the priority. A core parked in a fault outranks the signal that ended
// the run, so Ctrl-C then reports a firmware failure; otherwise signal 2 gives 128 + 2 = 130, as
// shells do.
int exit_status(const Board& board, const RunResult& result) {
    if (result.reason == EndReason::Unmodelled) return kExitUnmodelled;
    if (stopped_badly(board.parked())) return kExitFirmwareFailed;
    if (result.reason == EndReason::Interrupted) return 128 + result.signal;
    if (result.reason == EndReason::FailText) return kExitFirmwareFailed;
    // A timeout matters only when a goal is still unmet. A run that asked for nothing, or got all
    // it asked for, falls through to 0.
    if (judged(result) && result.goals_asked() && !result.goals_met())
        return result.reason == EndReason::Timeout ? kExitTimeout : kExitGoalUnmet;
    return 0;
}

std::string summary(Board& board, const RunResult& result, const SerialSink& serial, const std::string& input) {
    // These figures span board resets, unlike the board's own counters, which start again at each
    // one.
    const RunTotals t = totals(board, result);
    // Picoseconds to seconds: 2'500'000'000'000 ps is 2.5 s.
    const double board_s = static_cast<double>(t.board_ps) / 1e12;
    const double wall_s = result.wall.count();
    const double warped = 100.0 * t.warp_share();

    std::string s = "brindle-sim: PF0: " + input + "\n";
    s += fmt::format("brindle-sim: {} sent, {} taken, {} printed ({})\n", count_of(t.edges, "edge", "edges"),
                     count_of(t.captures, "capture", "captures"), count_of(result.reports, "report", "reports"),
                     count_of(serial.bytes(), "serial byte", "serial bytes"));
    // The factor is board time over wall time, so 2.5 s run in 0.5 s shows 5.0x. A wall time of
    // zero shows a dash instead of dividing by it.
    s +=
        fmt::format("brindle-sim: board time {:.6f} s in {:.3f} s of wall time ({}x), {:.1f}% of it warped idle time\n",
                    board_s, wall_s, wall_s > 0 ? fmt::format("{:.1f}", board_s / wall_s) : std::string("-"), warped);
    // The time since the last reset is taken from the board's own clock, because t.board_ps also
    // holds the time before it.
    if (t.resets)
        s += fmt::format("brindle-sim: the debugger reset the board {}; board time since the last reset {:.6f} s\n",
                         t.resets == 1 ? std::string("once") : fmt::format("{} times", t.resets),
                         static_cast<double>(board.ps_from_cycles(board.now())) / 1e12);
    s += fmt::format("brindle-sim: stopped because {}\n", ended_by(result));
    if (judged(result))
        for (const std::string& unmet : unmet_goals(result)) s += "brindle-sim: " + unmet + "\n";
    // Listed whatever ended the run, since accesses can be on record without having stopped it.
    if (const auto gaps = unmodelled_lines(board); !gaps.empty()) {
        s += fmt::format("brindle-sim: the image reached where the board ends, at {}:\n",
                         count_of(gaps.size(), "address", "addresses"));
        for (const std::string& line : gaps) s += "brindle-sim:   " + line + "\n";
    }
    const Parked where = board.parked();
    if (stopped_badly(where)) {
        s += fmt::format("brindle-sim: the core is parked in {} after {}\n", resting_place(board), why_parked(where));
        for (const std::string& line : describe_fault(board)) s += "brindle-sim: " + line + "\n";
    } else if (where == Parked::AfterMain) {
        // Reported for information only; exit_status() does not treat this resting place as a
        // failure.
        s += fmt::format("brindle-sim: the core rests in thread mode at {}, in a loop that branches to itself\n",
                         resting_place(board));
    }
    if (const std::string note = serial.delivery_note(); !note.empty()) s += "brindle-sim: " + note + "\n";
    return s;
}

}  // namespace brindle::sim::tool
