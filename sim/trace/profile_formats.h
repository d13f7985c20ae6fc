#pragma once
// A recorded profile in the formats profile viewers read, and as a short table for the terminal.
#include <cstddef>
#include <string>

#include "sim/trace/execution_recorder.h"

namespace brindle::sim {

class LineTable;

// One line per call stack that spent cycles: the functions from the root down, joined by ';', a
// space and the cycles spent in the last of them ("main;UARTprintf;UARTvprintf;UARTwrite 1234"),
// as flame-graph tools and Speedscope read them.
std::string collapsed_stacks(const Profile& profile);

// The callgrind format (callgrind_annotate, KCachegrind): cycles by function and source line,
// calls with their counts and inclusive cycles at the line of the call.
std::string callgrind_profile(const Profile& profile, const LineTable& lines, const std::string& command);

// The functions that spent the most cycles themselves, with their share, inclusive cycles and calls.
std::string top_functions(const Profile& profile, size_t how_many);

}  // namespace brindle::sim
