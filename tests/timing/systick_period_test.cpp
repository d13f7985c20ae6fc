// SysTick's period on the board, timed by the test image (image/systick_period.S) with DWT_CYCCNT
// reads: the timer steps to zero every RVR + 1 cycles (it counts RVR down to 0 and spends one
// more reloading), which only the second and later wraps show; the first comes RVR cycles after
// the reload that follows the start.
#include <gtest/gtest.h>

#include <vector>

#include "sim/board.h"

namespace brindle::test::timing {
namespace {

constexpr uint32_t kResults = 0x20000100;
constexpr uint32_t kRvr = 999;

TEST(SysTickPeriod, WrapsEveryReloadValuePlusOneCycles) {
    for (const bool exact : {true, false}) {
        sim::Board b(BRINDLE_SYSTICK_PERIOD_ELF);
        b.set_exact(exact);
        ASSERT_TRUE(b.run_to("done", 20'000)) << "stopped at " << b.image().describe(b.pc());
        std::vector<uint32_t> r;
        for (uint32_t i = 0; i < 5; ++i) r.push_back(b.read32(kResults + 4 * i));
        const char* mode = exact ? "exact mode" : "block mode";
        // Reference read at a + 2; SysTick pended at a + RVR + 4; the handler's reading 14 later.
        EXPECT_EQ(r[1] - r[0], kRvr + 16) << mode << ": the first wrap, RVR cycles after the first reload";
        for (size_t i = 2; i < r.size(); ++i)
            EXPECT_EQ(r[i] - r[i - 1], kRvr + 1) << mode << ": wrap " << i << " after wrap " << i - 1;
    }
}

}  // namespace
}  // namespace brindle::test::timing
