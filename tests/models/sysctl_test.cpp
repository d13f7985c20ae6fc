// System control on its own: the clock configuration out of reset, the capability register that
// cannot be written, and clock registers that are in force the moment they are written (the board
// keeps time with them).
#include "tests/models/fixture.h"

namespace brindle::model_test {
namespace {

using namespace sysctl;

class SysCtlModel : public ModelTest {
protected:
    uint32_t rcc() { return cpu_read(kSysCtl + kRcc); }
};

TEST_F(SysCtlModel, OutOfResetTheInternalOscillatorDrivesTheClockUndivided) {
    const uint32_t r = rcc(), r2 = cpu_read(kSysCtl + kRcc2);
    EXPECT_EQ((r >> 4) & 3, 1u) << "oscillator source: 16 MHz internal oscillator";
    EXPECT_TRUE(r & (1u << 11)) << "PLL bypassed";
    EXPECT_FALSE(r & (1u << 22)) << "no system divider";
    EXPECT_FALSE(r2 & (1u << 31)) << "the first register is in force";
    EXPECT_EQ((cpu_read(kSysCtl + kDc1) >> 12) & 0xF, 2u) << "the device allows 80 MHz";
    EXPECT_EQ(b().system_clock_hz(), 16000000u);
    EXPECT_EQ(b().call("SysCtlClockGet"), 16000000u) << "the image's own query agrees";
}

TEST_F(SysCtlModel, TheCapabilityRegisterCannotBeWritten) {
    const uint32_t dc1 = cpu_read(kSysCtl + kDc1);
    for (uint32_t v : {0u, 0xFFFFFFFFu, dc1 ^ 0xF000u}) {
        cpu_write(kSysCtl + kDc1, v);
        EXPECT_EQ(cpu_read(kSysCtl + kDc1), dc1);
    }
}

struct ClockCase {
    const char* what;
    uint32_t rcc_set, rcc_clear;  // bits set and cleared in the first register
    uint32_t rcc2;                // the second register as written (0: left out of force)
    uint32_t pll0, pll1;          // PLL multiplier and pre-dividers, 0: left alone
    uint64_t hz;
};
// Fields: source bits 5:4, crystal bits 10:6, bypass bit 11, use-divider bit 22, divider bits 26:23;
// second register: override bit 31, source bits 6:4, bypass bit 11, divider bits 28:23.
const ClockCase kClocks[] = {
    {"internal oscillator / 4", 2u << 4, 3u << 4, 0, 0, 0, 4000000},
    {"internal oscillator, divider 2", (1u << 22) | (1u << 23), 0xFu << 23, 0, 0, 0, 8000000},
    {"main oscillator, 8 MHz crystal", 14u << 6, (3u << 4) | (0x1Fu << 6), 0, 0, 0, 8000000},
    {"second register in force: low-frequency oscillator", 0, 0, (1u << 31) | (3u << 4) | (1u << 11), 0, 0, 30000},
    {"PLL from a 16 MHz crystal, x25, divider 4", (21u << 6) | (4u << 23) | (1u << 22),
     (3u << 4) | (0x1Fu << 6) | (1u << 11) | (0xFu << 23), 0, 25, 0, 40000000},
};

TEST_F(SysCtlModel, ClockRegistersAreInForceAsSoonAsTheyAreWritten) {
    for (const auto& c : kClocks) {
        SCOPED_TRACE(c.what);
        restart();
        if (c.pll0) cpu_write(kSysCtl + kPllFreq0, c.pll0);
        cpu_write(kSysCtl + kPllFreq1, c.pll1);
        const uint32_t want = (rcc() & ~c.rcc_clear) | c.rcc_set;
        cpu_write(kSysCtl + kRcc, want);
        if (c.rcc2) cpu_write(kSysCtl + kRcc2, c.rcc2);
        EXPECT_EQ(b().system_clock_hz(), c.hz) << "the clock board time runs on";
        EXPECT_EQ(b().call("SysCtlClockGet"), c.hz) << "the image's query of the same registers";
        EXPECT_EQ(rcc(), want) << "the register holds what was written";
    }
}

}  // namespace
}  // namespace brindle::model_test
