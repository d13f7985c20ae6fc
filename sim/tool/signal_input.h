#pragma once
// The edge source for PF0 that the options ask for. Building it reads and checks any input file
// from end to end, so a bad file is reported before the board starts.
#include <memory>
#include <string>

#include "sim/signal/edge_source.h"
#include "sim/tool/options.h"

namespace brindle::sim::tool {

// Throws InputError naming the problem (a bad wave, a malformed or unreadable file, no such signal).
std::unique_ptr<EdgeSource> make_input(const SignalChoice& choice);

// A warning for a square wave faster than the firmware measures (it reports whole milliseconds), or
// empty. Such a run prints 0, or, once the edges come faster than the capture interrupt is done
// with each, nothing at all; its board time crawls, every edge an interrupt.
std::string too_fast_note(const SignalChoice& choice);

// A few words for the summary: "4 Hz square wave", "edges from edges.txt".
std::string describe_input(const SignalChoice& choice);

}  // namespace brindle::sim::tool
