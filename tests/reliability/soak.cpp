#include "tests/reliability/soak.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "sim/board.h"
#include "sim/signal/random_intervals.h"

namespace brindle::reliability {

namespace {

constexpr int64_t kPsPerS = 1'000'000'000'000;
constexpr int64_t kFirstEdgePs = 1'000'000'000;  // 1 ms: bring-up is long over
constexpr int64_t kSlicePs = 10'000'000'000;     // the board runs 10 ms at a time between checks
// Two reports back to back (a capture during a print) are out 6.3 ms after the edge: a line quiet
// for 20 ms has everything printed.
constexpr int64_t kQuietPs = 20'000'000'000;
constexpr int64_t kDrainPs = 50'000'000'000;  // after the last edge, before the final check
// Every edge after bring-up is captured and reported within milliseconds: an image with no report a
// second after the first edge does not report at all, and the run stops there instead of going on
// for its whole length.
constexpr int64_t kFirstReportPs = 1'000'000'000'000;
constexpr double kMaxBoardSeconds = 1e6;
constexpr size_t kKeptMismatches = 20;

// The random intervals up to the end of the run, with the time of every rising edge kept until the
// checker has compared it with the tick at which the board applied it. A rising edge before the end
// still gets its falling edge.
class BoundedRandomSource final : public sim::EdgeSource {
public:
    BoundedRandomSource(const SoakOptions& o, int64_t end_ps)
        : inner_(o.min_interval_ps, o.max_interval_ps, o.seed, kFirstEdgePs), end_ps_(end_ps) {}
    std::optional<sim::Edge> next() override {
        if (done_) return std::nullopt;
        auto e = inner_.next();
        if (!e || (e->level && e->t_ps >= end_ps_)) {
            done_ = true;
            return std::nullopt;
        }
        if (e->level) rises.push_back(e->t_ps);
        return e;
    }
    std::deque<int64_t> rises;

private:
    sim::RandomIntervalSource inner_;
    int64_t end_ps_;
    bool done_ = false;
};

uint64_t tick_of(int64_t ps, uint64_t hz) {
    // The first clock tick at or after the moment.
    const unsigned __int128 n = static_cast<unsigned __int128>(ps) * hz;
    return static_cast<uint64_t>((n + kPsPerS - 1) / kPsPerS);
}

}  // namespace

SoakSummary run_soak(const SoakOptions& o, std::ostream* progress) {
    if (!std::isfinite(o.board_seconds) || o.board_seconds <= 0 || o.board_seconds > kMaxBoardSeconds)
        throw std::invalid_argument(
            fmt::format("board time must be more than 0 and at most {} s (got {})", kMaxBoardSeconds, o.board_seconds));
    if (!std::isfinite(o.progress_every) || o.progress_every < 0)
        throw std::invalid_argument(
            fmt::format("progress interval must be 0 or more seconds (got {})", o.progress_every));
    const auto t0 = std::chrono::steady_clock::now();
    auto wall = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };

    const int64_t end_ps = std::llround(o.board_seconds * static_cast<double>(kPsPerS));
    auto source = std::make_unique<BoundedRandomSource>(o, end_ps);  // throws for a bad interval range
    BoundedRandomSource& signal = *source;

    sim::Board b(o.elf);
    HandoverMonitor m(b);
    m.reset();
    b.set_logging(false);  // the monitor follows the image through its hooks; the logs would only grow
    b.set_idle_warp(true);
    b.set_input(std::move(source));

    SoakSummary s;
    std::vector<std::string> own;
    auto mismatch = [&](std::string what) {
        ++s.mismatches;
        if (own.size() < kKeptMismatches) own.push_back(fmt::format("cycle {}: {}", b.now(), what));
    };

    const uint64_t end = b.cycles_from_ps(end_ps + kDrainPs);
    const uint64_t slice = b.cycles_from_ps(kSlicePs), quiet = b.cycles_from_ps(kQuietPs);
    const uint64_t progress_step =
        o.progress_every > 0 ? b.cycles_from_ps(std::llround(o.progress_every * static_cast<double>(kPsPerS))) : 0;
    uint64_t next_progress = progress_step ? progress_step : std::numeric_limits<uint64_t>::max();
    size_t checked = 0;  // edges of the monitor's history compared with the signal
    uint64_t last_edge = 0;
    std::optional<uint64_t> first_report_due;  // the board time by which the first report must be out

    for (;;) {
        const auto why = b.run_until(std::min(end, b.now() + slice));
        // Every edge at the tick its time gives.
        const auto& edges = m.edges();
        for (; checked < edges.size(); ++checked) {
            if (signal.rises.empty()) {
                mismatch(fmt::format("an edge at tick {} that the signal does not have", edges[checked].cycle));
                continue;
            }
            const uint64_t want = tick_of(signal.rises.front(), b.system_clock_hz());
            signal.rises.pop_front();
            if (edges[checked].cycle != want) {
                ++s.edge_tick_errors;
                mismatch(fmt::format("edge applied at tick {}, its time in the signal is tick {}", edges[checked].cycle,
                                     want));
            }
            last_edge = edges[checked].cycle;
            if (!first_report_due) first_report_due = b.cycles_from_ps(b.ps_from_cycles(last_edge) + kFirstReportPs);
        }
        if (why == sim::StopReason::Parked) {
            s.faulted = true;
            mismatch(fmt::format("the core stopped in {}", sim::to_string(b.parked())));
            break;
        }
        if (first_report_due && b.now() >= *first_report_due && m.counts().reports == 0) {
            mismatch(fmt::format("no report a second after the first edge (tick {}): the image does not report",
                                 m.edges().empty() ? 0 : m.edges().front().cycle));
            break;
        }
        if (b.now() >= last_edge + quiet) {
            m.check_idle();
            ++s.idle_checks;
        }
        // Keep memory flat over an hour: the monitor matches reports as they come.
        if (edges.size() > 4096 && m.forget_history()) checked = 0;
        b.uart(0).clear_sent();
        if (progress && b.now() >= next_progress) {
            const auto& c = m.counts();
            *progress << fmt::format(
                "[soak] {:.0f} s of {:.0f} s board time: {} edges, {} captures, {} reports, {} mismatches "
                "({:.1f} s wall)\n",
                static_cast<double>(b.ps_from_cycles(b.now())) / kPsPerS, o.board_seconds, c.edges, c.captures,
                c.reports, c.violations + s.mismatches, wall());
            progress->flush();
            next_progress += progress_step;
        }
        if (b.now() >= end) break;
    }
    m.check_idle();
    ++s.idle_checks;

    s.counts = m.counts();
    s.mismatches += s.counts.violations;
    s.board_cycles = b.now();
    s.stack_low = m.stack_low_water();
    s.first_mismatches = own;
    for (const auto& v : m.violations())
        if (s.first_mismatches.size() < kKeptMismatches) s.first_mismatches.push_back(v);
    s.wall_seconds = wall();
    return s;
}

std::string summary_line(const SoakOptions& o, const SoakSummary& s) {
    const auto& c = s.counts;
    const uint32_t used = s.stack_low == 0xFFFFFFFF ? 0 : HandoverMonitor::kStackBase + 0x200 - s.stack_low;
    return fmt::format(
        "soak {}: {:.0f} s board time, seed {}: {} edges, {} captures ({} latched counts superseded, {} read twice, {} "
        "aliased), {} reports ({} captures replaced before the loop read them), {} mismatches; {} checks at rest, "
        "deepest stack {} of 512 bytes; {:.1f} s wall",
        s.ok() ? "passed" : "FAILED", o.board_seconds, o.seed, c.edges, c.captures, c.superseded, c.rereads, c.aliased,
        c.reports, c.unreported, s.mismatches, s.idle_checks, used, s.wall_seconds);
}

}  // namespace brindle::reliability
