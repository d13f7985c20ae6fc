#pragma once
// What a run did, for standard error at its end, and the exit status it earns.
#include <string>

#include "sim/board.h"
#include "sim/tool/run_loop.h"
#include "sim/tool/serial_sink.h"

namespace brindle::sim::tool {

// 0 for a run that ended as asked, 1 when the core stopped in a fault, NMI or default handler (or
// locked up), 128 + the signal for an interrupted run.
int exit_status(const Board& board, const RunResult& result);

// A few lines, each starting "brindle-sim: ", ending in a newline; `input` says what drove PF0.
std::string summary(Board& board, const RunResult& result, const SerialSink& serial, const std::string& input);

}  // namespace brindle::sim::tool
