// The system clock rate worked out from the clock registers: the image's query, read by read, and
// the board's own decoder (which the board keeps time with) on the same table.
#include "sim/periph/sysctl.h"
#include "tests/console/console_fixture.h"

namespace brindle::test {
namespace {

using sim::SysCtl;

// First clock configuration register.
constexpr uint32_t src(uint32_t s) { return s << 4; }   // bits 5:4 oscillator source
constexpr uint32_t xtal(uint32_t x) { return x << 6; }  // bits 10:6 crystal
constexpr uint32_t kBypass = 1u << 11;                  // PLL bypassed
constexpr uint32_t kUseDiv = 1u << 22;                  // apply the system divider
constexpr uint32_t div(uint32_t d) { return d << 23; }  // bits 26:23 system divider
// Second clock configuration register.
constexpr uint32_t kOverride = 1u << 31;                 // its fields are in force
constexpr uint32_t kFine = 1u << 30;                     // divide the doubled PLL output by bits 28:22 + 1
constexpr uint32_t src2(uint32_t s) { return s << 4; }   // bits 6:4
constexpr uint32_t div2(uint32_t d) { return d << 23; }  // bits 28:23
constexpr uint32_t kDiv2Low = 1u << 22;                  // lowest bit of the fine divider
constexpr uint32_t kBypass2 = 1u << 11;
// PLL multiplier (integer, fraction in 1/1024), pre-dividers, maximum-frequency code.
constexpr uint32_t mult(uint32_t i, uint32_t frac = 0) { return i | (frac << 10); }
constexpr uint32_t prediv(uint32_t low, uint32_t high) { return low | (high << 8); }
constexpr uint32_t maxcode(uint32_t c) { return c << 12; }

constexpr uint32_t kRccAddr = 0x400FE060, kRcc2Addr = 0x400FE070, kPll0Addr = 0x400FE160, kPll1Addr = 0x400FE164,
                   kDc1Addr = 0x400FE010;

// Which registers a case reads: the two clock configuration registers only, those and then the PLL
// and capability registers, or (where the outcome leaves it open) not checked.
enum class Reads { Clock, ClockAndPll, Unchecked };

struct ClockCase {
    const char* what;
    uint32_t rcc, rcc2, pll0, pll1, dc1;
    uint32_t hz;
    Reads reads;
};

// A 25 MHz crystal pre-divided by 2 is 12.5 MHz; times 1023 and 1023/1024 it passes 2^32, and the
// products are taken modulo 2^32.
constexpr uint32_t kWrapped = 12500000u * 1023u + ((12500000u * 1023u) >> 10);

const ClockCase kCases[] = {
    {"main's set-up", 0x07803D40, 0, 0, 0, 0, 16000000, Reads::Clock},
    {"main's set-up, second register at its reset value", 0x07803D40, SysCtl::kRcc2Reset, 0, 0, 0, 16000000,
     Reads::Clock},
    {"internal oscillator, divider 3", src(1) | kBypass | kUseDiv | div(3), 0, 0, 0, 0, 4000000, Reads::Clock},
    {"internal oscillator, divider 0", src(1) | kBypass | kUseDiv | div(0), 0, 0, 0, 0, 16000000, Reads::Clock},
    {"divider field without the use-divider bit", src(1) | kBypass | div(3), 0, 0, 0, 0, 16000000, Reads::Clock},
    {"internal oscillator / 4", src(2) | kBypass, 0, 0, 0, 0, 4000000, Reads::Clock},
    {"low-frequency oscillator", src(3) | kBypass, 0, 0, 0, 0, 30000, Reads::Clock},
    {"crystal 0", xtal(0) | kBypass, 0, 0, 0, 0, 1000000, Reads::Clock},
    {"crystal 26", xtal(26) | kBypass, 0, 0, 0, 0, 25000000, Reads::Clock},
    {"override, 32.768 kHz", 0, kOverride | src2(7) | kBypass2, 0, 0, 0, 32768, Reads::Clock},
    {"override, source 4", 0, kOverride | src2(4) | kBypass2, 0, 0, 0, 0, Reads::Clock},
    {"override, source 5", 0, kOverride | src2(5) | kBypass2, 0, 0, 0, 0, Reads::Clock},
    {"override, source 6", 0, kOverride | src2(6) | kBypass2, 0, 0, 0, 0, Reads::Clock},
    {"override, source 6 with the PLL in the path", kUseDiv | div(3), kOverride | src2(6) | kFine, mult(25), 0,
     maxcode(2), 0, Reads::Clock},
    {"source 4 without override is not in force", src(1) | kBypass, src2(4), 0, 0, 0, 16000000, Reads::Clock},
    {"override, crystal from the first register", xtal(26), kOverride | kBypass2, 0, 0, 0, 25000000, Reads::Clock},
    {"PLL through the first register", xtal(21) | div(4), 0, mult(25), 0, maxcode(2), 40000000, Reads::ClockAndPll},
    {"PLL with half a fraction", xtal(21) | div(4), 0, mult(25, 512), 0, maxcode(2), 40800000, Reads::ClockAndPll},
    {"fine divider 4, limit 80 MHz", xtal(21), kOverride | kFine | div2(2), mult(25), 0, maxcode(2), 80000000,
     Reads::ClockAndPll},
    {"fine divider 4, limit 50 MHz", xtal(21), kOverride | kFine | div2(2), mult(25), 0, maxcode(3), 50000000,
     Reads::ClockAndPll},
    {"fine divider 5", xtal(21), kOverride | kFine | div2(2) | kDiv2Low, mult(25), 0, maxcode(2), 66666666,
     Reads::ClockAndPll},
    {"override divider without fine bit ignores bit 22", xtal(21), kOverride | div2(4) | kDiv2Low, mult(25), 0, 0,
     40000000, Reads::ClockAndPll},
    {"override bypassed, fine bit ignored, use-divider set", xtal(21) | kUseDiv,
     kOverride | kBypass2 | kFine | div2(1) | kDiv2Low, 0, 0, 0, 8000000, Reads::Clock},
    {"override bypassed, fine bit ignored, 6-bit divider 2", xtal(21) | kUseDiv, kOverride | kBypass2 | kFine | div2(2),
     0, 0, 0, 5333333, Reads::Clock},
    {"override bypassed, use-divider clear", xtal(21), kOverride | kBypass2 | kFine | div2(1) | kDiv2Low, 0, 0, 0,
     16000000, Reads::Clock},
    {"first register's bypass ignored under override", xtal(21) | kBypass, kOverride | div2(4), mult(25), 0, 0,
     40000000, Reads::ClockAndPll},
    {"second register's bypass in force", xtal(21), kOverride | kBypass2, mult(25), 0, 0, 16000000, Reads::Clock},
    {"no limit with the PLL bypassed", xtal(26) | kBypass, 0, 0, 0, maxcode(9), 25000000, Reads::Clock},
    {"PLL undivided, no limit", xtal(21) | div(0), 0, mult(25), 0, maxcode(0), 200000000, Reads::ClockAndPll},
    {"100 MHz, limit code 7", xtal(21) | div(1), 0, mult(25), 0, maxcode(7), 25000000, Reads::ClockAndPll},
    {"100 MHz, limit code 9", xtal(21) | div(1), 0, mult(25), 0, maxcode(9), 20000000, Reads::ClockAndPll},
    {"100 MHz, limit code 4", xtal(21) | div(1), 0, mult(25), 0, maxcode(4), 40000000, Reads::ClockAndPll},
    {"100 MHz, limit code 2", xtal(21) | div(1), 0, mult(25), 0, maxcode(2), 80000000, Reads::ClockAndPll},
    {"100 MHz, limit code 3", xtal(21) | div(1), 0, mult(25), 0, maxcode(3), 50000000, Reads::ClockAndPll},
    {"100 MHz, code 15 is no limit", xtal(21) | div(1), 0, mult(25), 0, maxcode(15), 100000000, Reads::ClockAndPll},
    {"pre-division truncates first", xtal(4) | div(3), 0, mult(112), 0, 0, 50113616, Reads::ClockAndPll},
    {"both pre-dividers", xtal(26) | div(4), 0, mult(80), prediv(4, 1), 0, 20000000, Reads::ClockAndPll},
    {"PLL fed by the internal oscillator", src(1) | div(4), 0, mult(25), 0, 0, 40000000, Reads::ClockAndPll},
    {"multiplier products wrap at 32 bits", xtal(26), 0, mult(1023, 1023), 0, 0, kWrapped, Reads::ClockAndPll},
    {"fine divider doubling wraps at 32 bits", xtal(26), kOverride | kFine, mult(1023, 1023), 0, 0, kWrapped * 2u,
     Reads::ClockAndPll},
    {"crystal 27", xtal(27) | kBypass, 0, 0, 0, 0, 0, Reads::Clock},
    {"crystal 28", xtal(28) | kBypass, 0, 0, 0, 0, 0, Reads::Clock},
    {"crystal 29", xtal(29) | kBypass, 0, 0, 0, 0, 0, Reads::Clock},
    {"crystal 30", xtal(30) | kBypass, 0, 0, 0, 0, 0, Reads::Clock},
    {"crystal 31", xtal(31) | kBypass, 0, 0, 0, 0, 0, Reads::Clock},
    {"crystal 27 under override", xtal(27), kOverride | kBypass2, 0, 0, 0, 0, Reads::Clock},
    {"crystal 31 with the PLL in use", xtal(31) | div(4), 0, mult(25), 0, maxcode(2), 0, Reads::Unchecked},
};

TEST_F(ConsoleTest, ClockRateFromTheRegistersReadOnceEachInOrder) {
    const uint32_t xtals = sym("g_pui32Xtals");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        auto& sc = b().sysctl();
        sc.store(SysCtl::kRcc, c.rcc);
        sc.store(SysCtl::kRcc2, c.rcc2);
        sc.store(SysCtl::kPllFreq0, c.pll0);
        sc.store(SysCtl::kPllFreq1, c.pll1);
        sc.store(SysCtl::kDc1, c.dc1);
        b().clear_logs();

        uint32_t hz = 0;
        {
            ReadRecorder reads(b(), xtals + 27 * 4, xtals + 32 * 4 - 1);
            hz = b().call("SysCtlClockGet");
            // Past its 27 entries the crystal table is followed by other constants; a crystal field
            // of 27 to 31 must not reach them as if they were crystals.
            const uint32_t field = (c.rcc >> 6) & 0x1F;
            if (field >= 27) {
                EXPECT_FALSE(reads.touched(xtals + 4 * field, xtals + 4 * field + 4)) << "read past the crystal table";
            }
        }
        EXPECT_EQ(hz, c.hz) << "image";
        EXPECT_EQ(sim::decode_system_clock(c.rcc, c.rcc2, c.pll0, c.pll1, c.dc1), c.hz) << "board's decoder";

        const auto log = cpu_accesses();
        for (const auto& a : log) {
            EXPECT_FALSE(a.write) << "the query writes nothing";
            EXPECT_EQ(a.width, 4);
        }
        std::vector<Access> expected = {{kRccAddr, false, c.rcc}, {kRcc2Addr, false, c.rcc2}};
        if (c.reads == Reads::ClockAndPll)
            expected.insert(expected.end(),
                            {{kPll0Addr, false, c.pll0}, {kPll1Addr, false, c.pll1}, {kDc1Addr, false, c.dc1}});
        if (c.reads != Reads::Unchecked) {
            EXPECT_EQ(strip(log), expected);
        }
        // The registers are as they were: nothing but reads reached them.
        EXPECT_EQ(sc.stored(SysCtl::kRcc), c.rcc);
        EXPECT_EQ(sc.stored(SysCtl::kRcc2), c.rcc2);
    }
}

TEST_F(ConsoleTest, ClockRateOfTheRunningSetUpIsWhatTheReportLoopExpects) {
    // After main's bring-up the query sees the clock the ROM service programmed.
    b().run_for(20000);
    ASSERT_TRUE(b().timer0().capturing_a()) << "bring-up did not finish";
    b().clear_logs();
    EXPECT_EQ(b().call("SysCtlClockGet"), 16000000u);
    EXPECT_EQ(b().sysctl().clock_hz(), 16000000u);
}

}  // namespace
}  // namespace brindle::test
