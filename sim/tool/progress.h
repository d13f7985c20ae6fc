#pragma once
// One status line on standard error, rewritten in place, for runs long enough to wonder about.
// Shown only on a terminal, and only once a run has taken a second of wall time.
//
// When the serial output shares that terminal (standard output on it), the reports own the line:
// each is written whole with its carriage return, so the cursor rests at the start of the line the
// last report shows. The progress then goes after that report, on the same line, and the cursor goes
// back to the start, so the next report overwrites the last as it would without it. The progress is
// told each serial byte to know how much of the line the reports take.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace brindle::sim::tool {

class Progress {
public:
    using Clock = std::chrono::steady_clock;
    // enabled: standard error is a terminal; shares_line: the serial output goes to it as well.
    Progress(bool enabled, std::optional<int64_t> duration_ps, std::optional<uint64_t> until_reports,
             bool shares_line = false);
    ~Progress();

    // Board time so far and reports so far; redraws at most a few times a second.
    void update(int64_t board_ps, uint64_t reports);
    // A serial byte as the terminal gets it (only when the line is shared).
    void serial(uint8_t byte);
    bool shares_line() const { return enabled_ && shares_line_; }
    // Removes the progress, so the summary starts on a clean line (and the last report stays).
    void clear();
    // Makes way for a message of a line of its own: the progress removed, and on a shared line the
    // cursor moved below the report the line shows.
    void give_way();

private:
    std::string text(int64_t board_ps, uint64_t reports, double wall_s) const;
    bool enabled_;
    bool shares_line_;
    std::optional<int64_t> duration_ps_;
    std::optional<uint64_t> until_reports_;
    Clock::time_point start_, last_draw_;
    bool drawn_ = false;
    // On a shared line: the columns the reports have filled, the current report's so far (written
    // when its carriage return comes), and where the drawn progress begins.
    size_t shown_ = 0, pending_ = 0, drawn_at_ = 0;
};

}  // namespace brindle::sim::tool
