#pragma once
// What a run did, for standard error at its end, and the exit status it earns.
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/tool/run_loop.h"
#include "sim/tool/serial_sink.h"

namespace brindle::sim::tool {

// Exit statuses besides 0 (done), 2 (bad input) and 3 (internal error or failed write).
inline constexpr int kExitFirmwareFailed = 1;  // a fault, NMI or default handler, or a --fail-text
inline constexpr int kExitGoalUnmet = 4;       // a stop condition asked for was not met
inline constexpr int kExitUnmodelled = 5;      // --unmodelled=error: the image went where the board ends
inline constexpr int kExitTimeout = 42;        // --timeout passed with a stop condition unmet

// 0 for a run that ended as asked; see the constants above; 128 + the signal for an interrupted run.
int exit_status(const Board& board, const RunResult& result);

// A few lines, each starting "brindle-sim: ", ending in a newline; `input` says what drove PF0.
std::string summary(Board& board, const RunResult& result, const SerialSink& serial, const std::string& input);

// Pieces of the summary that the JSON form shares.
bool stopped_badly(Parked p);
const char* why_parked(Parked p);
// Why the run ended, as it follows "stopped because" in the summary.
std::string ended_by(const RunResult& r);
// The same as a clause that stands on its own ("signal 2 (Interrupt) stopped the run").
std::string end_text(const RunResult& r);
// A stable identifier of the end reason: "duration", "timeout", "goals_met", ...
const char* end_reason_id(EndReason r);
// One line per address the image reached that the board does not model.
std::vector<std::string> unmodelled_lines(const Board& board);
// One sentence for each stop condition asked for and not met.
std::vector<std::string> unmet_goals(const RunResult& r);
// "1 report", "2 reports".
std::string count_of(uint64_t n, const char* singular, const char* plural);

}  // namespace brindle::sim::tool
