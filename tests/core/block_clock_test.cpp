// Charging blocks on their own, with blocks decoded from a few instructions: a stop inside a block
// takes back exactly what did not run and leaves the pipeline as the last instruction that ran
// left it, so the next block is charged as if the rest had never been charged. The image suites
// see only the sums; an off-by-one instruction or a lost pipelining credit shows here alone.
#include <gtest/gtest.h>

#include <vector>

#include "sim/cpu/block_clock.h"
#include "sim/cpu/cycle_model.h"

namespace brindle::test {
namespace {

using namespace sim;

cycles::Block block(uint32_t addr, const std::vector<uint16_t>& halfwords) {
    std::vector<uint8_t> code;
    for (uint16_t h : halfwords) code.insert(code.end(), {uint8_t(h), uint8_t(h >> 8)});
    return cycles::analyse(code, addr);
}

constexpr uint16_t kMovs = 0x2001, kAdds = 0x1840, kLdrR0 = 0x6808, kLdrR2 = 0x680A;  // ldr r0/r2, [r1]

void charge(BlockClock& c, const cycles::Block& b) {
    c.charge_block(b, b.insns.front().addr, b.insns.back().next() - b.insns.front().addr, c.arrive(b.insns.front()));
}

TEST(BlockClock, AStopInsideABlockTakesBackWhatDidNotRun) {
    BlockClock c;
    c.clock().advance(1000);
    const auto b = block(0x100, {kMovs, kAdds, kMovs, kAdds});
    charge(c, b);
    const uint64_t third = c.insn_time(0x104, false);
    EXPECT_LT(third, c.now());
    c.uncount_from(0x104, false);
    EXPECT_EQ(c.now(), third) << "board time is the third instruction's start";
    EXPECT_EQ(c.instructions(), 2u);
    EXPECT_EQ(c.block_size(), 4u) << "the block ran up to the stop";
    EXPECT_FALSE(c.reenters(b, 0x100, 8)) << "a block cut short is no loop iteration";
    // An access by the first instruction happens before what the others were charged.
    charge(c, b);
    const uint64_t start = c.block_started(false);
    EXPECT_EQ(c.access_by(0, false), c.insn_time(0x102, false));
    EXPECT_LT(start, c.insn_time(0x102, false));
}

TEST(BlockClock, AStopBeforeABlockLeavesWhatTheInstructionBeforeOwes) {
    // A load straight after a load pipelines behind it: the second block's start is owed less.
    BlockClock c;
    const auto first = block(0x200, {kMovs, kLdrR0});
    const auto second = block(0x300, {kLdrR2, kAdds});
    charge(c, first);
    const uint64_t after_first = c.now();
    const int owed = c.arrive(second.insns.front());
    ASSERT_LT(owed, 0) << "pipelined behind the load";
    charge(c, second);
    c.uncount_from(0x300, false);
    EXPECT_EQ(c.now(), after_first);
    EXPECT_EQ(c.instructions(), 2u);
    EXPECT_EQ(c.arrive(second.insns.front()), owed) << "the first block's load is the last that ran again";
}

TEST(BlockClock, ExactModeTakesBackOnlyTheLastChargeAndOnlyOnce) {
    BlockClock c;
    const auto b = block(0x100, {kMovs, kAdds});
    c.charge_exact(0x100, b.insns[0], b.insns[0].cycles);
    const uint64_t after_one = c.now();
    c.charge_exact(0x102, b.insns[1], b.insns[1].cycles);
    c.uncount_from(0x100, true);  // not the instruction charged last: nothing to take back
    EXPECT_GT(c.now(), after_one);
    const uint64_t before = c.now();
    c.charge_exact(0x104, b.insns[1], 7);
    c.uncount_from(0x104, true);
    EXPECT_EQ(c.now(), before);
    EXPECT_EQ(c.instructions(), 2u);
    c.uncount_from(0x104, true);
    EXPECT_EQ(c.now(), before) << "a charge is taken back once";
}

}  // namespace
}  // namespace brindle::test
