// The hand-over monitor itself: on the real image, a hand-over disturbed from outside the core (the
// debugger's way of writing memory, which the image cannot see happen) must be reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/reliability/boundary_sweep.h"

namespace brindle::reliability {
namespace {

class MonitorTest : public ::testing::Test {
protected:
    MonitorTest() : sb(BRINDLE_ELF), bring_up(record_bring_up(sb)) {}
    sim::Board& b() { return sb.board(); }
    HandoverMonitor& m() { return sb.monitor(); }
    // Lets everything due be printed, then looks at the board at rest.
    void settle() {
        b().set_exact(false);
        b().run_for(200'000);
        m().check_idle();
    }
    bool reported(const std::string& what) const {
        const auto& v = sb.monitor().violations();
        return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.find(what) != std::string::npos; });
    }
    std::string all() const {
        std::string s;
        for (const auto& v : sb.monitor().violations()) s += "\n  " + v;
        return s;
    }

    SweepBoard sb;
    BringUpReference bring_up;
};

TEST_F(MonitorTest, UndisturbedHandOverIsClean) {
    to_pass_start(sb, bring_up);
    settle();
    EXPECT_TRUE(m().violations().empty()) << all();
    EXPECT_EQ(m().reports(), std::vector<uint32_t>{kFirstCount / 16000});
}

TEST_F(MonitorTest, IntervalChangedUnderTheLoopIsAStaleRead) {
    const uint64_t s0 = to_pass_start(sb, bring_up);
    b().run_until(s0 + 10);  // the flag is taken, the interval not read yet
    b().write32(m().interval_addr(), 16000 * 7);
    settle();
    EXPECT_TRUE(reported("the loop read interval 0x01b580; the latest capture stored")) << all();
}

TEST_F(MonitorTest, FlagClearedBeforeTheLoopSawItLosesTheReport) {
    to_pass_start(sb, bring_up);
    b().write8(m().flags_addr(), 0);
    settle();
    EXPECT_TRUE(reported("was never reported")) << all();
    EXPECT_TRUE(m().reports().empty());
}

TEST_F(MonitorTest, FlagSetWithNoCaptureIsASpuriousReport) {
    b().set_exact(false);
    m().reset();
    ASSERT_TRUE(b().run_to(bring_up.poll_addr, 100'000));
    b().write8(m().flags_addr(), 1);
    settle();
    EXPECT_TRUE(reported("the loop started a report with no capture waiting")) << all();
    EXPECT_TRUE(reported("before any capture")) << all();
}

}  // namespace
}  // namespace brindle::reliability
