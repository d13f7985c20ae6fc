#pragma once
// The run's summary as one JSON object, for CI scripts. The field names are part of the tool's
// interface (documented in the README) and keep their meaning from version to version; new fields
// may be added.
#include <string>

#include "sim/board.h"
#include "sim/tool/pin_watch.h"
#include "sim/tool/run_loop.h"
#include "sim/tool/serial_sink.h"

namespace brindle::sim::tool {

struct RunFacts {
    std::string image;
    std::string input;  // what drove PF0
    int exit_status = 0;
    const PinWatch* pins = nullptr;  // the GPIO pins, when watched
};

std::string summary_json(Board& board, const RunResult& result, const SerialSink& serial, const RunFacts& facts);

}  // namespace brindle::sim::tool
