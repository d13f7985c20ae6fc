#pragma once
// A long run of the real image with random intervals between edges, every report checked.
//
// Intervals are drawn log-uniformly from 1 us to 3 s, so every decade gets its share: from edges
// closer together than the handler takes them (1 us is 16 ticks) to intervals longer than one turn
// of the 24-bit count (2^24 ticks, 1.048576 s), which alias by design. The board runs in normal mode
// with idle warp. The monitor checks every capture against what the timer latched and every printed
// report against the interval of the capture that was the latest when the loop read it; on top, the
// soak checks that every edge reached the pin at the tick its time in the signal gives, and, each
// time the line has been quiet for a while, that the board is at rest with everything reported.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/reliability/handover_monitor.h"

namespace brindle::reliability {

struct SoakOptions {
    std::string elf;
    double board_seconds = 3600;
    uint64_t seed = 1;
    int64_t min_interval_ps = 1'000'000;          // 1 us
    int64_t max_interval_ps = 3'000'000'000'000;  // 3 s
    double progress_every = 60;                   // board seconds between progress lines (0: none)
};

struct SoakSummary {
    MonitorCounts counts;
    uint64_t board_cycles = 0;
    uint64_t idle_checks = 0;       // moments of rest at which everything was checked
    uint64_t edge_tick_errors = 0;  // edges the board applied at another tick than the signal's
    uint64_t mismatches = 0;        // everything that went wrong, monitor and soak checks together
    bool faulted = false;           // the core ended in a terminal handler
    uint32_t stack_low = 0xFFFFFFFF;
    double wall_seconds = 0;
    std::vector<std::string> first_mismatches;
    bool ok() const { return mismatches == 0 && !faulted; }
};

// Throws std::invalid_argument for options that make no run (no time, a bad interval range).
SoakSummary run_soak(const SoakOptions& options, std::ostream* progress);

// One line: board time, seed, edges, captures, reports, mismatches and wall time.
std::string summary_line(const SoakOptions& options, const SoakSummary& s);

}  // namespace brindle::reliability
