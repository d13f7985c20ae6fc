#pragma once
// Runs many independent sweep runs on a few worker threads, each with a board of its own, and
// gathers what they found.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/reliability/boundary_sweep.h"

namespace brindle::reliability {

struct SweepTotals {
    uint64_t runs = 0;
    uint64_t failed_runs = 0;
    uint64_t by_kind[3] = {};  // EntryKind of each run's capture
    uint64_t latched = 0;
    std::map<std::string, uint64_t> outcomes;  // runs by the case of the hand-over they met
    uint32_t stack_low = 0xFFFFFFFF;           // deepest stack write over all runs
    std::vector<std::string> first_failures;   // lowest-numbered runs first
    unsigned workers = 0;
    double seconds = 0;
};

// Worker count: BRINDLE_SWEEP_WORKERS if set, else the machine's cores, at most four.
unsigned sweep_workers();

// Calls job(board, i) for every i in [0, n); label(i) names run i in failure messages.
SweepTotals parallel_sweep(const std::string& elf, size_t n, const std::function<RunResult(SweepBoard&, size_t)>& job,
                           const std::function<std::string(size_t)>& label);

}  // namespace brindle::reliability
