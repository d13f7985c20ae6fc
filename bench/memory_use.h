#pragma once
// The most memory brindle-sim takes on a run, as a user starts it: a child process, its peak
// resident set read when it ends.
#include <string>
#include <vector>

namespace brindle::bench {

struct ToolRun {
    double max_rss_mb = 0;  // peak resident set, MiB
    double wall_seconds = 0;
    int exit_status = 0;  // 128 + N when ended by signal N
};

// Starts brindle-sim once for each list of args, all at once (they share nothing but the cores;
// stdout and stderr discarded), and waits for every one.
std::vector<ToolRun> run_tools(const std::string& sim, const std::vector<std::vector<std::string>>& runs);

}  // namespace brindle::bench
