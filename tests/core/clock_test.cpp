// Board time on its own: what a scope at an earlier time leaves behind, nested as a ROM service's
// register access is inside the service, and the limits of taking time back and letting it pass.
#include <gtest/gtest.h>

#include "sim/cpu/clock.h"

namespace brindle::test {
namespace {

using sim::Clock;

TEST(Clock, AScopeAtAnEarlierTimeKeepsWhatWasChargedInsideIt) {
    Clock c;
    c.advance(100);  // a block charged whole
    {
        const Clock::At at{c, 40};  // its third instruction calls a ROM service
        EXPECT_EQ(c.now(), 40u);
        c.advance(7);  // what the service costs
        {
            const Clock::At inner{c, c.now() + 3};  // an event served ahead of board time
            EXPECT_EQ(c.now(), 50u);
        }
        EXPECT_EQ(c.now(), 47u) << "an inner scope that charged nothing leaves its outer one as it was";
    }
    EXPECT_EQ(c.now(), 107u) << "the block's time, plus the service's cost";
}

TEST(Clock, TimeIsNeverTakenBackBelowZeroNorPassesBackwards) {
    Clock c;
    c.advance(10);
    c.take_back(4);
    EXPECT_EQ(c.now(), 6u);
    c.take_back(100);
    EXPECT_EQ(c.now(), 0u);
    c.pass_to(25);
    EXPECT_EQ(c.now(), 25u);
    c.pass_to(5);
    EXPECT_EQ(c.now(), 25u);
    c.restart();
    EXPECT_EQ(c.now(), 0u);
}

}  // namespace
}  // namespace brindle::test
