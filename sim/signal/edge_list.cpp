/*
 * Turns a list of rising-edge times in picoseconds, from a file or a vector, into alternating
 * rises and falls. Both constructors check the whole list before loading the first rise, so a bad
 * entry throws before any edge is handed out. From then on next() stays one rise ahead of what it
 * returns, because a fall is placed halfway to the following rise.
 */
#include "sim/signal/edge_list.h"

#include <algorithm>
#include <limits>

#include "sim/signal/file_reader.h"
#include "sim/signal/input_error.h"
#include "sim/signal/text_util.h"
#include "sim/signal/units.h"

namespace brindle::sim {
namespace {

constexpr std::size_t kMaxLine = 4096;
constexpr int64_t kLastPulsePs = kPsPerMs;

// The next time in the file, or nothing at its end. Checks the order against `last`.
std::optional<int64_t> read_file_time(FileReader& in, std::string& line, const std::optional<int64_t>& last,
                                      int64_t min_gap) {
    while (in.read_line(line, kMaxLine)) {
        std::string_view text = line;
        // Editors on some systems start a UTF-8 file with a byte-order mark.
        if (in.line_no() == 1 && text.substr(0, 3) == kUtf8Bom) text.remove_prefix(3);
        // A line that is blank or holds only a comment yields no time, but it still counts in the
        // line number that errors report.
        if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
        text = trim(text);
        if (text.empty()) continue;
        auto where = [&in] { return in.path() + ":" + std::to_string(in.line_no()) + ": "; };
        int64_t t = 0;
        try {
            t = parse_duration_ps(text);
        } catch (const InputError& e) {
            throw InputError(where() + e.what());
        }
        if (last && t <= *last) {
            throw InputError(where() + "time " + format_duration(t) + " is not after the previous time, " +
                             format_duration(*last) + " (times must be strictly increasing)");
        }
        if (last && t - *last < min_gap) {
            throw InputError(where() + "time " + format_duration(t) + " is only " + format_duration(t - *last) +
                             " after the previous one; edges need at least " + format_duration(min_gap) +
                             " between them");
        }
        return t;
    }
    return std::nullopt;
}

}  // namespace

EdgeListSource::EdgeListSource(const std::string& path, int64_t min_gap_ps)
    : min_gap_(std::max(min_gap_ps, kMinGapPs)) {
    // Read once, checked whole up front; the edges are then taken from the same bytes, one at a time,
    // while the board runs.
    const auto bytes = read_input(path);
    {
        FileReader check(path, bytes);
        std::string line;
        std::optional<int64_t> last;
        bool any = false;
        while (const auto t = read_file_time(check, line, last, min_gap_)) {
            last = t;
            any = true;
        }
        if (!any) throw InputError(path + ": no edge times in the file");
    }
    // The check has read its own reader to the end, so a second one starts over on the same bytes.
    // last_read_ is still empty here, and the first time is again accepted without a predecessor.
    file_ = std::make_unique<FileReader>(path, bytes);
    rise_ = read_time();
}

// Unlike a file, an empty vector is accepted: rise_ stays empty and next() returns nothing from
// the first call.
EdgeListSource::EdgeListSource(std::vector<int64_t> rise_times_ps) : times_(std::move(rise_times_ps)) {
    for (std::size_t i = 0; i < times_.size(); ++i) {
        auto where = [i] { return "edge time " + std::to_string(i + 1) + ": "; };
        if (times_[i] < 0) throw InputError(where() + format_duration(times_[i]) + " is negative");
        if (i > 0 && times_[i] <= times_[i - 1]) {
            throw InputError(where() + format_duration(times_[i]) + " is not after the previous time, " +
                             format_duration(times_[i - 1]));
        }
        // Half of a 2 ps gap is 1 ps, so rises at 10 and 12 leave room for a fall at 11; with a
        // gap of 1 the fall would land on its own rise.
        if (i > 0 && times_[i] - times_[i - 1] < kMinGapPs) {
            throw InputError(where() + "edges need at least 2 ps between them");
        }
    }
    rise_ = read_time();
}

EdgeListSource::~EdgeListSource() = default;

std::optional<int64_t> EdgeListSource::read_time() {
    std::optional<int64_t> t;
    if (file_) {
        std::string line;
        t = read_file_time(*file_, line, last_read_, min_gap_);
        // Once the reader is dropped, later calls fall through to times_, which is empty for a
        // file source, and keep returning nothing.
        if (!t) file_.reset();
    } else if (index_ < times_.size()) {
        t = times_[index_++];
    }
    if (t) last_read_ = t;
    return t;
}

std::optional<Edge> EdgeListSource::next() {
    // A fall still owed comes before the next rise, which keeps the edges in time order.
    if (fall_) {
        const Edge edge{*fall_, false};
        fall_.reset();
        return edge;
    }
    if (!rise_) return std::nullopt;
    const int64_t rise = *rise_;
    rise_ = read_time();
    if (rise_) {
        const int64_t gap = *rise_ - rise;
        // The halving rounds down: rises at 100 and 105 put the fall at 102.
        fall_ = rise + gap / 2;
        previous_gap_ = gap;
    } else {
        // The last rise has no successor to measure against, so it reuses half the previous gap,
        // capped at kLastPulsePs: after a gap of 10 the pulse lasts 5. A lone rise gets the full
        // cap.
        const int64_t pulse = previous_gap_ ? std::min(*previous_gap_ / 2, kLastPulsePs) : kLastPulsePs;
        // A last edge at the very end of board time has no room for its fall; the line then stays high.
        if (rise <= std::numeric_limits<int64_t>::max() - pulse) fall_ = rise + pulse;
    }
    return Edge{rise, true};
}

}  // namespace brindle::sim
