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

// A note for a run whose square wave outran the firmware: it took captures but sent nothing, as
// happens when every edge's interrupt comes before the last one is done with (the firmware never
// gets back to print); empty for any other run.
std::string too_fast_note(const SignalChoice& choice, uint64_t captures, uint64_t serial_bytes);

// A few words for the summary: "4 Hz square wave", "edges from edges.txt".
std::string describe_input(const SignalChoice& choice);

}  // namespace brindle::sim::tool
