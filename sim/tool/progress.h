#pragma once
// One status line on standard error, rewritten in place, for runs long enough to wonder about.
// Shown only on a terminal, and only once a run has taken a second of wall time.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace brindle::sim::tool {

class Progress {
public:
    using Clock = std::chrono::steady_clock;
    // enabled: standard error is a terminal that nothing else is drawing on.
    Progress(bool enabled, std::optional<int64_t> duration_ps, std::optional<uint64_t> until_reports);
    ~Progress();

    // Board time so far and reports so far; redraws at most a few times a second.
    void update(int64_t board_ps, uint64_t reports);
    // Removes the line, so the summary starts on a clean one.
    void clear();

private:
    bool enabled_;
    std::optional<int64_t> duration_ps_;
    std::optional<uint64_t> until_reports_;
    Clock::time_point start_, last_draw_;
    bool drawn_ = false;
};

}  // namespace brindle::sim::tool
