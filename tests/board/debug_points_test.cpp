// Watchpoints on the board are handles: each removes exactly its own watch when it goes, so two on
// one range (a debugger's and a test's, or two the debugger set) do not disturb each other.
#include "tests/board/fixture.h"

namespace brindle::test {
namespace {

class DebugPointsTest : public BoardTest {
protected:
    // Three rising edges 10 ms apart from now: the capture handler stores the interval it measured
    // (g_ui32EdgeCount) once for each. Returns how often the run stopped for a watchpoint, and checks each stop was a store.
    int stops_over_three_captures() {
        const uint64_t start = b().now();
        for (uint64_t k = 1; k <= 3; ++k) {
            b().schedule_pin_edge(start + k * 160000, true);
            b().schedule_pin_edge(start + k * 160000 + 80000, false);
        }
        const uint64_t end = start + 4 * 160000;
        int stops = 0;
        while (b().now() < end) {
            if (b().run_until(end) != sim::StopReason::Watchpoint) continue;
            ++stops;
            const auto hit = b().last_watch_hit();
            EXPECT_TRUE(hit && hit->write && hit->addr == sym("g_ui32EdgeCount")) << "a read stopped the run";
        }
        return stops;
    }
};

TEST_F(DebugPointsTest, TwoWatchesOfOneRangeAreIndependentAndEachStoreStopsOnce) {
    bring_up();
    b().set_exact(true);  // as under a debugger: the stop comes right after the store
    const uint32_t count = sym("g_ui32EdgeCount");
    sim::Board::Watchpoint first = b().add_watchpoint(count, 4, true, false);
    sim::Board::Watchpoint second = b().add_watchpoint(count, 4, true, false);
    sim::Board::Watchpoint reads = b().add_watchpoint(count, 4, false, true);
    reads = {};  // the report loop's reads of the count no longer stop it
    EXPECT_EQ(stops_over_three_captures(), 3) << "two watches on the store: still one stop each";

    first = {};
    EXPECT_TRUE(second) << "the other watch of the range stays";
    EXPECT_EQ(stops_over_three_captures(), 3) << "the remaining watch stops each store once";

    second = {};
    EXPECT_EQ(stops_over_three_captures(), 0);
    EXPECT_EQ(b().read32(count), 160000u) << "the handler still ran: the interval between edges, in ticks";
}

}  // namespace
}  // namespace brindle::test
