#pragma once
// The capture path: what one edge costs the core, and how fast edges may come before the board loses one.
#include <cstdint>
#include <functional>
#include <string>

#include "bench/insn_counter.h"

namespace brindle::bench {

struct CapturePath {
    InsnCount insns;        // exception entry to return, the largest seen (its cycles: entry and
                            // return included)
    unsigned captures = 0;  // captures measured
    bool steady = true;     // every capture took the same instructions
};

// Instructions from entry into the capture exception to its return, over a few captures taken
// wherever the report loop happens to be.
CapturePath measure_capture_path(const std::string& elf);

struct EdgeRate {
    uint64_t min_period = 0;     // cycles: the shortest edge period that passed (0: none did)
    uint64_t failed_period = 0;  // cycles: the period that failed next
    std::string failure;         // what went wrong there
    unsigned edges = 0;          // edges per candidate run
    unsigned candidates = 0;     // runs made
    uint64_t clock_hz = 0;       // the system clock the firmware runs at
};

// Shortens the period of a train of rising edges until the firmware no longer keeps up: a capture
// overwritten before it was read, fewer handler entries than edges, or a wrong interval handed over.
// progress, when given, hears each candidate tried.
EdgeRate find_max_edge_rate(const std::string& elf, unsigned edges, const std::function<void(uint64_t)>& progress = {});

}  // namespace brindle::bench
