// The capture interrupt: acknowledge, read the latched count, hand the interval over.
#include "tests/firmware/app.h"

namespace brindle::test {
namespace {

struct IntervalCase {
    uint32_t previous;
    uint32_t captured;
    uint32_t interval;
};

class IntervalTest : public AppTest, public ::testing::WithParamInterface<IntervalCase> {};

// The handler is entered as a call, with the timer's count register holding the capture.
TEST_P(IntervalTest, IntervalIsTheDistanceModulo24Bits) {
    const auto& c = GetParam();
    b().write32(sym("g_ui32LastCount"), c.previous);
    b().write8(sym("g_bFlags"), 0);
    b().timer0().load_counts(c.captured, 0);
    b().call("Timer0AIntHandler");
    EXPECT_EQ(edge_count(), c.interval);
    EXPECT_EQ(last_count(), c.captured);
    EXPECT_EQ(flags(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, IntervalTest,
    ::testing::Values(IntervalCase{0x000000, 0x001234, 0x001234},  // first capture, measured from 0
                      IntervalCase{0x000100, 0x000500, 0x000400}, IntervalCase{0x000500, 0x000500, 0},
                      // across the top of the count: the true distance, not one tick short
                      IntervalCase{0xFFFFF0, 0x000010, 0x000020}, IntervalCase{0xFFFFFF, 0x000000, 0x000001},
                      IntervalCase{0x000001, 0x000000, 0xFFFFFF}, IntervalCase{0x000000, 0xFFFFFF, 0xFFFFFF},
                      IntervalCase{0x800000, 0x7FFFFF, 0xFFFFFF}));

TEST_F(AppTest, HandlerStoresIntervalThenPreviousCountThenFlag) {
    b().watch_ram(sym("g_ui32LastCount"), sym("g_bFlags") + 1);
    b().timer0().load_counts(0x4000, 0);
    b().call("Timer0AIntHandler");
    const auto& w = b().ram_writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].addr, sym("g_ui32EdgeCount"));
    EXPECT_EQ(w[1].addr, sym("g_ui32LastCount"));
    EXPECT_EQ(w[2].addr, sym("g_bFlags"));
    EXPECT_EQ(w[2].width, 1);
    EXPECT_EQ(w[2].value, 1u);
    // The event is cleared through the ROM before the count is read.
    ASSERT_FALSE(b().rom_log().empty());
    EXPECT_EQ(b().rom_log().back().name, "RomTimerClearInterrupt");
    uint64_t tar_read = 0;
    for (const auto& a : b().mmio_log())
        if (a.addr == 0x40030048 && !a.write) tar_read = a.seq;
    EXPECT_LT(b().rom_log().back().seq, tar_read);
}

TEST_F(AppTest, ThreeCapturesBeforeAReportLeaveTheLatestInterval) {
    for (uint32_t count : {0x1000u, 0x3000u, 0x7000u}) {
        b().timer0().load_counts(count, 0);
        b().call("Timer0AIntHandler");
    }
    EXPECT_EQ(edge_count(), 0x4000u);
    EXPECT_EQ(last_count(), 0x7000u);
    EXPECT_EQ(flags(), 1u);
}

TEST_F(AppTest, RealEdgeIsLatchedAtItsOwnTickAndTakenOnce) {
    const uint64_t at = tick(123457);
    pulse_at(at);
    const uint64_t before = b().exceptions_taken();
    b().run_until(at + 2000);
    EXPECT_EQ(last_count(), 123457u) << "the count of the edge's tick, not of the handler's";
    EXPECT_EQ(edge_count(), 123457u) << "the first interval is measured from 0";
    EXPECT_EQ(b().exceptions_taken() - before, 1u) << "the acknowledged event does not raise the interrupt again";
    EXPECT_EQ(b().timer0().reg(sim::Timer::kRis) & 4, 0u);
    EXPECT_EQ(b().parked(), sim::Parked::No);
}

TEST_F(AppTest, IntervalAcrossTheTopOfTheCountIsExact) {
    // 0x100 ticks apart: the first capture's handler has read its count before the second edge.
    pulse_at(tick(0xFFFF10));
    pulse_at(tick(0x1000010));  // the count has wrapped to 0x10
    b().run_until(tick(0x1000010) + 2000);
    EXPECT_EQ(last_count(), 0x10u);
    EXPECT_EQ(edge_count(), 0x100u);
}

TEST_F(AppTest, IntervalsLongerThanOneTurnAliasByDesign) {
    pulse_at(tick(100000));
    pulse_at(tick(100000 + 0x1000000 + 500));  // one whole turn and 500 ticks
    b().run_until(tick(100000 + 0x1000000 + 3000));
    EXPECT_EQ(edge_count(), 500u);
}

}  // namespace
}  // namespace brindle::test
