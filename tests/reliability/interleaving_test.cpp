// The hand-over between the capture interrupt and the report loop, with a capture placed at every
// instruction boundary of bring-up and of a report pass of the real image, in exact mode.
//
// The report pass runs from the loop's read of the flag it finds set to its next read of the flag
// after the print: the clear, the clock query, the read of the interval, the division and the whole
// print, including the ROM's character output polling the UART while the FIFO drains. Every one of
// its boundaries is swept with the real 16-deep FIFO; the polling iterations are most of them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "tests/reliability/boundary_sweep.h"
#include "tests/reliability/parallel_sweep.h"

namespace brindle::reliability {
namespace {

class Interleaving : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SweepBoard sb(BRINDLE_ELF);
        bring_up_ = std::make_unique<BringUpReference>(record_bring_up(sb));
        pass_ = std::make_unique<PassReference>(record_pass(sb, *bring_up_));
    }
    static void TearDownTestSuite() {
        bring_up_.reset();
        pass_.reset();
    }

    // Fails with the first failing runs and reports what was covered.
    void summarise(const char* what, const SweepTotals& t, uint64_t boundaries) {
        const uint32_t used = t.stack_low == 0xFFFFFFFF ? 0 : HandoverMonitor::kStackBase + 0x200 - t.stack_low;
        RecordProperty("boundaries", static_cast<int>(boundaries));
        RecordProperty("runs", static_cast<int>(t.runs));
        RecordProperty("deepest_stack_bytes", static_cast<int>(used));
        std::cout << fmt::format(
            "[ sweep    ] {}: {} boundaries, {} runs ({} taken at the boundary, {} after a ROM service "
            "entry, {} after an IT block), {} failed; deepest stack 0x{:08x} ({} of 512 bytes); "
            "{:.1f} s on {} workers\n",
            what, boundaries, t.runs, t.by_kind[0], t.by_kind[1], t.by_kind[2], t.failed_runs, t.stack_low, used,
            t.seconds, t.workers);
        for (const auto& [outcome, count] : t.outcomes)
            std::cout << fmt::format("[ sweep    ]   {:6} {}\n", count, outcome);
        EXPECT_EQ(t.failed_runs, 0u);
        for (const auto& f : t.first_failures) ADD_FAILURE() << f;
        EXPECT_GE(t.stack_low, HandoverMonitor::kStackBase);
    }

    static inline std::unique_ptr<BringUpReference> bring_up_;
    static inline std::unique_ptr<PassReference> pass_;
};

TEST_F(Interleaving, ReferencePassHasTheLoopOrderClearReadPrint) {
    const auto& p = *pass_;
    EXPECT_LT(p.clear, p.read);
    EXPECT_LT(p.read, p.length);
    // The pass is dominated by the character output waiting for room in the FIFO.
    EXPECT_GT(p.polling_count, p.length / 2);
    std::cout << fmt::format(
        "[ sweep    ] report pass: {} boundaries from cycle {}; flag cleared at {}, interval read at "
        "{}; {} inside polling iterations; bring-up: {} boundaries, timer started at {}\n",
        p.length + 1, p.start, p.clear, p.read, p.polling_count, bring_up_->poll + 1, bring_up_->timer_start);
}

TEST_F(Interleaving, BringUpCaptureAtEveryBoundary) {
    const auto& ref = *bring_up_;
    const uint64_t n = ref.poll + 1;  // reset up to the loop's first read of the flag
    const auto t = parallel_sweep(
        BRINDLE_ELF, n, [&](SweepBoard& sb, size_t k) { return run_bring_up_capture(sb, ref, k); },
        [&](size_t k) {
            return fmt::format("bring-up edge at boundary {} ({})", k, SweepBoard(BRINDLE_ELF).where(ref.addr[k]));
        });
    summarise("bring-up", t, n);
    // Before the timer starts nothing is latched; from its start on, every edge is.
    EXPECT_EQ(t.latched, n - ref.timer_start_boundary);
}

TEST_F(Interleaving, ReportPassCaptureAtEveryBoundary) {
    const auto& ref = *pass_;
    const uint64_t n = ref.length + 1;
    const auto t = parallel_sweep(
        BRINDLE_ELF, n, [&](SweepBoard& sb, size_t k) { return run_pass_capture(sb, *bring_up_, ref, k); },
        [&](size_t k) { return fmt::format("pass edge at boundary {} (0x{:x})", k, ref.addr[k]); });
    summarise("report pass, one capture", t, n);
    EXPECT_EQ(t.runs, n);
}

// The second capture: a spread of distances after the first, from inside the first one's handler
// through the rest of the pass into the pass that reports it. The first captures are every boundary
// outside the polling iterations and every 61st inside them. An iteration of the character output's
// wait is the same three instructions in the same state as the one before, but for the time: a
// capture in it differs from one in the neighbouring iteration only in the count it latches, and the
// single-capture sweep above takes each of them anyway. A stride prime to three meets every
// instruction of the iteration.
TEST_F(Interleaving, ReportPassSecondCaptureAtASpreadOfLaterBoundaries) {
    const auto& ref = *pass_;
    static constexpr uint64_t kDeltas[] = {2,    3,    4,    5,    7,    10,    14,    20,    28,   40,
                                           56,   80,   113,  160,  226,  320,   452,   640,   905,  1280,
                                           1810, 2560, 3620, 5120, 7240, 10240, 14480, 20480, 28960};
    constexpr size_t kN = std::size(kDeltas);
    std::vector<uint64_t> firsts;
    uint64_t polled = 0;
    for (uint64_t k = 0; k <= ref.length; ++k)
        if (!ref.polling[k] || polled++ % 61 == 0) firsts.push_back(k);
    struct Pair {
        uint64_t k1, delta;
    };
    std::vector<Pair> pairs;
    for (size_t j = 0; j < firsts.size(); ++j)
        for (size_t d : {j % kN, (j + kN / 2) % kN}) pairs.push_back({firsts[j], kDeltas[d]});
    const auto t = parallel_sweep(
        BRINDLE_ELF, pairs.size(),
        [&](SweepBoard& sb, size_t i) {
            return run_pass_two_captures(sb, *bring_up_, ref, pairs[i].k1, pairs[i].delta);
        },
        [&](size_t i) {
            return fmt::format("pass edges at boundary {} and {} cycles later", pairs[i].k1, pairs[i].delta);
        });
    summarise("report pass, two captures", t, firsts.size());
}

}  // namespace
}  // namespace brindle::reliability
