// Timer 0 on its own: reset values, the status registers (read-only raw status, masked status,
// write-one-to-clear), and edge-time capture of half A from PF0: which edges latch, the count they
// latch (system clock ticks since half A started, 24 bits, wrapping), the modes that do not capture,
// and the interrupt line it raises.
#include "tests/models/fixture.h"

namespace brindle::model_test {
namespace {

using namespace timer;

class TimerModel : public ModelTest {
protected:
    TimerModel() { route_pf0(); }
    void fresh() {
        restart();
        route_pf0();
    }
    sim::Peripheral& t() { return b().timer0(); }
    uint32_t reg(uint32_t offset) { return t().read(offset, 4); }
    // Configures half A (split timer, edge-time capture counting up, on the given event: 0 rising,
    // 1 falling, 3 both) and starts it now; returns the board time it started at.
    uint64_t start_capture(uint32_t event, uint32_t cfg = kSplit, uint32_t mode = kEdgeTimeUp) {
        t().write(kCfg, 4, cfg);
        t().write(kTamr, 4, mode);
        t().write(kCtl, 4, event << 2);
        const uint64_t at = b().now();
        t().write(kCtl, 4, (event << 2) | kTaEn);
        return at;
    }
    // Drives PF0 to `level` at board time `at` and lets the board get past that moment.
    void edge(uint64_t at, bool level) {
        b().schedule_pin_edge(at, level);
        idle_for(at + 1 - b().now());
    }
    bool line19_pending() { return peek(kIspr0) & (1u << 19); }
};

TEST_F(TimerModel, RegistersComeOutOfResetStoppedAndQuiet) {
    const std::pair<uint32_t, uint32_t> reset[] = {{kCfg, 0}, {kTamr, 0}, {kTbmr, 0}, {kCtl, 0},
                                                   {kImr, 0}, {kRis, 0},  {kMis, 0},  {kTailr, 0xFFFFFFFF}};
    for (auto [offset, value] : reset)
        EXPECT_EQ(cpu_read(kTimer0 + offset), value) << "offset 0x" << std::hex << offset;
}

struct EdgeCase {
    const char* what;
    uint32_t event;
    bool rise_latches, fall_latches;
};
const EdgeCase kEdges[] = {
    {"rising edges", 0, true, false},
    {"falling edges", 1, false, true},
    {"both edges", 3, true, true},
};

TEST_F(TimerModel, HalfALatchesTheCountOfEachEdgeOfTheChosenPolarity) {
    for (const auto& c : kEdges) {
        SCOPED_TRACE(c.what);
        fresh();
        const uint64_t start = start_capture(c.event);
        // Rise, fall, rise, then a fall after the 24-bit count has wrapped once.
        const std::pair<uint64_t, bool> edges[] = {
            {start + 1000, true}, {start + 2501, false}, {start + 0xFFFFFF, true}, {start + 0x1000007, false}};
        uint32_t latched = reg(kTar);
        for (auto [at, level] : edges) {
            edge(at, level);
            const bool latches = level ? c.rise_latches : c.fall_latches;
            if (latches) latched = static_cast<uint32_t>((at - start) & 0xFFFFFF);
            EXPECT_EQ(reg(kTar), latched) << (level ? "rise" : "fall") << " at start + " << at - start;
            EXPECT_EQ(reg(kRis) & kCaptureA, latches ? kCaptureA : 0u) << "capture event raised";
            t().write(kIcr, 4, kCaptureA);
        }
    }
}

TEST_F(TimerModel, StartingHalfACountsFromZeroAgain) {
    const uint64_t first = start_capture(0);
    idle_for(5000);
    EXPECT_EQ(reg(kTav), static_cast<uint32_t>(b().now() - first)) << "free-running value";
    t().write(kCtl, 4, 0);  // stop, then start again
    const uint64_t second = b().now();
    t().write(kCtl, 4, kTaEn);
    edge(second + 300, true);
    EXPECT_EQ(reg(kTar), 300u);
}

TEST_F(TimerModel, ControlWritesThatLeaveHalfARunningKeepItsCount) {
    // Only the enable bit going from 0 to 1 restarts the count: changing the event, starting half B
    // or writing the same value again (as a read-modify-write does) leaves half A counting on.
    const uint64_t start = start_capture(0);
    const uint32_t writes[] = {kTaEn, (3u << 2) | kTaEn, (3u << 2) | kTaEn | kTbEn};
    uint64_t at = start;
    for (uint32_t ctl : writes) {
        at += 1000;
        idle_for(at - b().now());
        t().write(kCtl, 4, ctl);
        EXPECT_EQ(reg(kTav), static_cast<uint32_t>(b().now() - start)) << "after writing 0x" << std::hex << ctl;
    }
    edge(at + 321, true);
    EXPECT_EQ(reg(kTar), static_cast<uint32_t>(at + 321 - start));
}

struct QuietCase {
    const char* what;
    uint32_t cfg, mode;
    bool start;
    bool counts_edges = false;  // the count register may change, but never to the edge's time
};
const QuietCase kQuiet[] = {
    {"configured but not started", kSplit, kEdgeTimeUp, false},
    {"one 32-bit timer instead of two halves", 0x0, kEdgeTimeUp, true},
    {"periodic mode instead of capture", kSplit, 0x12, true},
    // Capture mode with the edge-time bit clear counts edges: no time is latched and the
    // capture event, which belongs to edge-time capture, is not raised.
    {"edge-count capture instead of edge-time", kSplit, 0x13, true, true},
};

TEST_F(TimerModel, EdgesLatchNothingOutsideEdgeTimeCapture) {
    for (const auto& c : kQuiet) {
        SCOPED_TRACE(c.what);
        fresh();
        t().write(kImr, 4, kCaptureA);
        const uint32_t before = reg(kTar);
        const uint64_t start = start_capture(0, c.cfg, c.mode);
        if (!c.start) t().write(kCtl, 4, 0);
        edge(start + 777, true);
        if (c.counts_edges) {
            EXPECT_NE(reg(kTar), 777u);
        } else {
            EXPECT_EQ(reg(kTar), before);
        }
        EXPECT_EQ(reg(kRis) & kCaptureA, 0u);
        if (!c.counts_edges) {
            EXPECT_EQ(reg(kRis), 0u);
        }
        EXPECT_FALSE(line19_pending());
    }
}

struct RouteCase {
    const char* what;
    bool port_clocked;
    uint32_t afsel, pctl, den;
    bool captures;
};
const RouteCase kRoutes[] = {
    {"routed", true, 0x01, 0x7, 0x01, true},
    {"pin not on its alternate function", true, 0x00, 0x7, 0x01, false},
    {"another function code", true, 0x01, 0x3, 0x01, false},
    {"function code on pin 1 instead", true, 0x01, 0x70, 0x01, false},
    {"digital input off", true, 0x01, 0x7, 0x00, false},
    {"port F not clocked", false, 0x01, 0x7, 0x01, false},
};

TEST_F(TimerModel, OnlyARoutedPinReachesTheCaptureInput) {
    for (const auto& c : kRoutes) {
        SCOPED_TRACE(c.what);
        restart();
        enable(timer_id(0));
        if (c.port_clocked) enable(gpio_id(5));
        // Straight into the port's registers, so the unclocked case can be set up at all.
        auto& f = b().gpio(5);
        f.write(gpio::kLock, 4, gpio::kKey);
        f.write(gpio::kCr, 4, 0xFF);
        f.write(gpio::kAfsel, 4, c.afsel);
        f.write(gpio::kPctl, 4, c.pctl);
        f.write(gpio::kDen, 4, c.den);
        const uint32_t before = reg(kTar);
        const uint64_t start = start_capture(0);
        edge(start + 640, true);
        EXPECT_EQ(reg(kRis) & kCaptureA, c.captures ? kCaptureA : 0u);
        EXPECT_EQ(reg(kTar), c.captures ? 640u : before);
    }
}

TEST_F(TimerModel, StatusIsReadOnlyMaskedByTheMaskAndClearedByWritingOnes) {
    const uint64_t start = start_capture(0);
    edge(start + 100, true);
    ASSERT_EQ(reg(kRis), kCaptureA);
    EXPECT_EQ(reg(kMis), 0u) << "not unmasked yet";
    EXPECT_FALSE(line19_pending()) << "a masked event raises no interrupt";

    t().write(kRis, 4, 0);
    EXPECT_EQ(reg(kRis), kCaptureA) << "raw status cannot be written";
    t().write(kMis, 4, 0);
    t().write(kIcr, 4, ~kCaptureA);
    EXPECT_EQ(reg(kRis), kCaptureA) << "clearing other sources leaves the capture event";

    t().write(kImr, 4, kCaptureA);
    EXPECT_EQ(reg(kMis), kCaptureA);
    EXPECT_TRUE(line19_pending()) << "unmasking a raised event raises interrupt line 19";

    t().write(kIcr, 4, kCaptureA);
    EXPECT_EQ(reg(kRis), 0u);
    EXPECT_EQ(reg(kMis), 0u);
    EXPECT_EQ(reg(kIcr), 0u) << "the clear register holds nothing";
}

TEST_F(TimerModel, CountRegistersAreWrittenOnlyByCaptures) {
    const uint32_t b_before = reg(kTbr);
    const uint64_t start = start_capture(0);
    edge(start + 4242, true);
    t().write(kTar, 4, 0x123456);
    t().write(kTbr, 4, 0x654321);
    EXPECT_EQ(reg(kTar), 4242u);
    EXPECT_EQ(reg(kTbr), b_before) << "half B latches nothing from PF0";
}

}  // namespace
}  // namespace brindle::model_test
