// The test image's sequences on the board, timed by the image itself with DWT_CYCCNT reads; and
// the two ways the board runs code (block by block, instruction by instruction) counting the
// same cycles.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <vector>

#include "sim/board.h"
#include "tests/timing/sequences.h"

namespace brindle::test::timing {
namespace {

constexpr uint32_t kResults = 0x20000100;
constexpr uint64_t kMaxCycles = 200'000;

std::unique_ptr<sim::Board> boot_sequences(bool exact) {
    auto b = std::make_unique<sim::Board>(BRINDLE_TIMING_ELF);
    b->set_exact(exact);
    return b;
}

// Results of a run of the image, the bracket taken off.
std::vector<int64_t> measured(sim::Board& b) {
    std::vector<int64_t> out;
    for (size_t i = 0; i < kSequences.size(); ++i)
        out.push_back(int64_t(b.read32(kResults + 4 * uint32_t(i))) - kBracket);
    return out;
}

TEST(Sequences, CycleCounterReadingsMatchTheHandCounts) {
    auto b = boot_sequences(true);
    ASSERT_TRUE(b->run_to("done", kMaxCycles)) << "stopped at " << b->image().describe(b->pc());
    ASSERT_EQ(b->read32(kResults), kBracket) << "the bracket alone";
    const auto got = measured(*b);
    for (size_t i = 0; i < kSequences.size(); ++i)
        EXPECT_EQ(got[i], kSequences[i].cycles) << kSequences[i].name << ": " << kSequences[i].why;
    EXPECT_EQ(b->read32(kResults + 4 * uint32_t(kSequences.size())), 0u) << "more results than sequences";
}

TEST(Sequences, BlockModeReadsTheCounterAtEachLoadsOwnCycle) {
    // Block mode charges a block before it runs; a load of the counter inside it still reads the
    // count of its own instruction. (Up to the first interrupt pended by a store: block mode takes
    // that at the end of the block, exact mode right after the store.)
    auto b = boot_sequences(false);
    ASSERT_TRUE(b->run_to("seq_exception_entry", kMaxCycles)) << "stopped at " << b->image().describe(b->pc());
    ASSERT_EQ(b->read32(kResults), kBracket) << "the bracket alone";
    const auto got = measured(*b);
    for (size_t i = 0; i < kSequences.size() && kSequences[i].name != "exception_entry"; ++i)
        EXPECT_EQ(got[i], kSequences[i].cycles) << kSequences[i].name << ": " << kSequences[i].why;
}

TEST(Sequences, BlockAndExactModeCountTheSameCycles) {
    // Up to the first exception (block mode takes exceptions at block boundaries, so from there on
    // the two runs differ in where the core is interrupted, not in what instructions cost).
    for (const char* to : {"seq_it_load_fails", "seq_udiv_large", "seq_exception_entry"}) {
        auto exact = boot_sequences(true);
        auto block = boot_sequences(false);
        ASSERT_TRUE(exact->run_to(to, kMaxCycles));
        ASSERT_TRUE(block->run_to(to, kMaxCycles));
        EXPECT_EQ(exact->now(), block->now()) << "to " << to;
        EXPECT_EQ(exact->instructions(), block->instructions()) << "to " << to;
        EXPECT_EQ(exact->reg(UC_ARM_REG_R7), block->reg(UC_ARM_REG_R7));
    }
}

TEST(Sequences, ExceptionTimesAreChargedWhereTheCoreTakesThem) {
    auto b = boot_sequences(true);
    std::vector<std::pair<uint64_t, unsigned>> entries, returns;
    b->on_exception([&](uint64_t t, unsigned exc, bool enter) { (enter ? entries : returns).emplace_back(t, exc); });
    ASSERT_TRUE(b->run_to("done", kMaxCycles));
    // Four with the basic frame, four more with the extended one.
    ASSERT_EQ(entries.size(), 8u);
    ASSERT_EQ(returns.size(), 8u);
    // Interrupts 1 and 2 were pending together: 2 follows 1 by a tail-chain, no return in between.
    EXPECT_EQ(entries[1].second, 17u);
    EXPECT_EQ(entries[2].second, 18u);
    EXPECT_EQ(returns[1].second, 17u);
    EXPECT_EQ(entries[2].first, returns[1].first) << "the chained handler starts as the first one ends";
}

TEST(Sequences, SysTickCountsTheCyclesTheCycleCounterCounts) {
    constexpr uint32_t kTicks = 0x20000300;
    for (bool exact : {true, false}) {
        const char* mode = exact ? "exact mode" : "block mode";
        auto b = boot_sequences(exact);
        ASSERT_TRUE(b->run_to("done", kMaxCycles)) << mode;
        const uint32_t tick0 = b->read32(kTicks), cyc0 = b->read32(kTicks + 4);
        const uint32_t tick1 = b->read32(kTicks + 8), cyc1 = b->read32(kTicks + 12);
        EXPECT_EQ(b->read32(kTicks + 16), 14u) << mode << ": the divide between the readings ran";
        ASSERT_GT(cyc1 - cyc0, 10u) << mode;
        EXPECT_EQ(tick0 - tick1, cyc1 - cyc0) << mode << ": SysTick counts down by the cycles CYCCNT counts up";
        EXPECT_LT(tick0, 0x01000000u) << mode << ": a 24-bit count";
    }
}

}  // namespace
}  // namespace brindle::test::timing
