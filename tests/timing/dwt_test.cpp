// The cycle counter's register behaviour against board time, without the emulator.
#include <gtest/gtest.h>

#include "sim/cpu/dwt.h"

namespace brindle::test::timing {
namespace {

// Stands in for the board so that a test moves time by assigning t, with no instructions run.
// Scheduled events and interrupt lines are dropped, so nothing here can depend on either.
struct Clock : sim::PeripheralOwner {
    uint64_t t = 0;
    uint64_t now() const override { return t; }
    uint64_t system_clock_hz() const override { return 16'000'000; }
    void schedule(uint64_t, sim::Event) override {}
    void set_irq_line(unsigned, bool) override {}
};

TEST(Dwt, CountsOnlyWhileTraceAndCounterAreBothEnabled) {
    Clock clk;
    sim::Dwt dwt(clk);
    EXPECT_EQ(dwt.read(sim::Dwt::kCtrl, 4) >> 28, 4u) << "four comparators";
    clk.t = 100;
    dwt.write(sim::Dwt::kCtrl, 4, sim::Dwt::kCtrlCyccntena);
    clk.t = 200;
    EXPECT_EQ(dwt.read(sim::Dwt::kCyccnt, 4), 0u) << "TRCENA still clear";
    // Counting starts here, at t = 200, with the count still 0: the 100 cycles since CYCCNTENA was
    // set are not made up, so t = 250 reads 50.
    dwt.write_demcr(sim::Dwt::kDemcrTrcena);
    clk.t = 250;
    EXPECT_EQ(dwt.read(sim::Dwt::kCyccnt, 4), 50u);
    dwt.write(sim::Dwt::kCtrl, 4, 0);  // counter off: it holds
    clk.t = 400;
    EXPECT_EQ(dwt.read(sim::Dwt::kCyccnt, 4), 50u);
    // Counting resumes from the held 50 at t = 400, so the 150 cycles spent disabled are left out
    // and t = 410 reads 60.
    dwt.write(sim::Dwt::kCtrl, 4, sim::Dwt::kCtrlCyccntena);
    clk.t = 410;
    EXPECT_EQ(dwt.read(sim::Dwt::kCyccnt, 4), 60u);
    dwt.write_demcr(0);  // trace off: it holds too
    clk.t = 500;
    EXPECT_EQ(dwt.read(sim::Dwt::kCyccnt, 4), 60u);
    EXPECT_EQ(dwt.demcr(), 0u);
}

TEST(Dwt, WritesSetTheCounterAndItWrapsAt32Bits) {
    Clock clk;
    sim::Dwt dwt(clk);
    dwt.write_demcr(sim::Dwt::kDemcrTrcena);
    dwt.write(sim::Dwt::kCtrl, 4, sim::Dwt::kCtrlCyccntena);
    clk.t = 1000;
    // This replaces the 1000 cycles counted so far with a value 16 short of 2^32, so 20 cycles
    // later the count has wrapped to 4.
    dwt.write(sim::Dwt::kCyccnt, 4, 0xFFFFFFF0);
    clk.t = 1020;
    EXPECT_EQ(dwt.read(sim::Dwt::kCyccnt, 4), 4u);
    EXPECT_TRUE(dwt.time_varying(sim::Dwt::kCyccnt));
    EXPECT_EQ(dwt.read(sim::Dwt::kCtrl, 4) & 0xF0000000, 0x40000000u) << "NUMCOMP is read-only";
    dwt.write(sim::Dwt::kCtrl, 4, 0xFFFFFFFF);
    EXPECT_EQ(dwt.read(sim::Dwt::kCtrl, 4) & 0xF0000000, 0x40000000u);
}

// The comparators' registers are held as written, each at its architectural address; the word
// after each comparator's three registers is reserved.
TEST(Dwt, EachComparatorHoldsItsCompareMaskAndFunctionWordsAtTheirOwnAddresses) {
    Clock clk;
    sim::Dwt dwt(clk);
    struct Word {
        uint32_t offset;
        const char* name;
    };
    const Word words[] = {{0x20, "DWT_COMP0"}, {0x24, "DWT_MASK0"}, {0x28, "DWT_FUNCTION0"},
                          {0x34, "DWT_MASK1"}, {0x40, "DWT_COMP2"}, {0x58, "DWT_FUNCTION3"}};
    // Each value carries its own offset (0x34 gets 0xA5000034), and all are written before any is
    // read, so two offsets sharing storage would show up as a mismatch.
    for (const Word& w : words) dwt.write(w.offset, 4, 0xA5000000 | w.offset);
    for (const Word& w : words) {
        EXPECT_EQ(dwt.read(w.offset, 4), 0xA5000000 | w.offset) << w.name;
        EXPECT_EQ(dwt.register_name(w.offset), w.name);
    }
    // Comparators are 16 bytes apart from 0x20: 0x2C and 0x5C end the first and the fourth, and
    // 0x60 lies just past them.
    for (uint32_t reserved : {0x2Cu, 0x5Cu, 0x60u}) {
        dwt.write(reserved, 4, 0xFFFFFFFF);
        EXPECT_EQ(dwt.read(reserved, 4), 0u) << std::hex << reserved;
        EXPECT_EQ(dwt.register_name(reserved), "") << std::hex << reserved;
    }
    dwt.reset();
    EXPECT_EQ(dwt.read(0x20, 4), 0u) << "comparators out of reset";
    EXPECT_EQ(dwt.read(sim::Dwt::kPcsr, 4), 0xFFFFFFFFu) << "no PC sample";
}

}  // namespace
}  // namespace brindle::test::timing
