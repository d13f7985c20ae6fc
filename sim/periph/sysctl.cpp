/*
 * Holds the clock registers and the set of clocked peripherals, and keeps the system clock rate in
 * step with the registers. Firmware writes reach update_clock() through the table's write hooks,
 * while store() and set_clock() go past the hooks and call it themselves. The decoder is a free
 * function of five register words and uses no block state. Changes to the clocked set raise a
 * counter that tells the bus when to look at the gates again.
 */
#include "sim/periph/sysctl.h"

#include <array>

#include "sim/periph/memory_map.h"

namespace brindle::sim {

std::span<const RegisterRow<SysCtl>> SysCtl::registers() {
    // Every write to a clock register may change the system clock the board keeps time with.
    static constexpr std::array<RegisterRow<SysCtl>, 5> kTable{{
        {kDc1, "DC1", kDc1Reset, 0},  // read-only capability register
        {kRcc, "RCC", kRccReset, 0xFFFFFFFF, nullptr, &SysCtl::wrote_clock},
        {kRcc2, "RCC2", kRcc2Reset, 0xFFFFFFFF, nullptr, &SysCtl::wrote_clock},
        {kPllFreq0, "PLLFREQ0", kPllFreq0Reset, 0xFFFFFFFF, nullptr, &SysCtl::wrote_clock},
        {kPllFreq1, "PLLFREQ1", kPllFreq1Reset, 0xFFFFFFFF, nullptr, &SysCtl::wrote_clock},
    }};
    return kTable;
}

// Decoding here makes clock_hz() right from the start; it would otherwise stay 0 until the first
// register change.
SysCtl::SysCtl(const Presence& presence) : presence_(&presence), regs_(registers()) { update_clock(); }

void SysCtl::reset() {
    regs_.reset();
    enabled_.clear();
    // The counter goes up rather than back to 0, so a reader comparing it with an earlier value
    // notices that the gates closed.
    ++gates_changed_;
    update_clock();
}

void SysCtl::update_clock() {
    clock_hz_ = decode_system_clock(regs_.get(kRcc), regs_.get(kRcc2), regs_.get(kPllFreq0), regs_.get(kPllFreq1),
                                    regs_.get(kDc1));
}

uint32_t SysCtl::stored(uint32_t offset) const { return regs_.get(offset); }

void SysCtl::store(uint32_t offset, uint32_t value) {
    regs_.set(offset, value);
    update_clock();
}

uint32_t SysCtl::read(uint32_t offset, unsigned) { return regs_.read(*this, offset); }
void SysCtl::write(uint32_t offset, unsigned, uint32_t value) { regs_.write(*this, offset, value); }

void SysCtl::set_clock(uint32_t word) {
    // The word carries the first register's fields; the service writes them there and hands
    // control back to the first register by clearing the second register's override bit.
    regs_.set(kRcc, word & ~chip::clock::kOverride);
    // Only the override bit is cleared. RCC2's other fields stay, but the decoder ignores them
    // while that bit is 0.
    regs_.set(kRcc2, regs_.get(kRcc2) & ~chip::clock::kOverride);
    update_clock();
}

void SysCtl::enable(uint32_t id) {
    if (present(id)) enabled_.set(id, true);
    // Counted even for an absent peripheral, which costs the bus no more than a needless look.
    ++gates_changed_;
}

// Works in the order source, PLL, divider, limit. A result of 0 means the source or crystal code
// has no known rate.
uint64_t decode_system_clock(uint32_t rcc, uint32_t rcc2, uint32_t pll0, uint32_t pll1, uint32_t dc1) {
    static constexpr std::array<uint32_t, 27> kCrystals = {
        1000000,  1843200,  2000000,  2457600,  3579545,  3686400,  4000000,  4096000,  4915200,
        5000000,  5120000,  6000000,  6144000,  7372800,  8000000,  8192000,  10000000, 12000000,
        12288000, 13560000, 14318180, 16000000, 16384000, 18000000, 20000000, 24000000, 25000000};
    using namespace chip::clock;
    const bool override2 = rcc2 & kOverride;
    const uint32_t source =
        override2 ? (rcc2 >> kOscSource2Shift) & kOscSource2Mask : (rcc >> kOscSourceShift) & kOscSourceMask;
    uint32_t clk = 0;
    switch (source) {
        case kOscMain: {
            uint32_t xtal = (rcc >> kCrystalShift) & kCrystalMask;
            if (xtal >= kCrystals.size()) return 0;  // no such crystal: no clock the board can keep
            clk = kCrystals[xtal];
            break;
        }
        case 1: clk = 16000000; break;
        case 2: clk = 4000000; break;
        case 3: clk = 30000; break;
        case 7: clk = 32768; break;
        default: return 0;
    }
    uint32_t max = 0xFFFFFFFFu;
    const bool pll = !((override2 ? rcc2 : rcc) & kPllBypass);
    // The divider switch is taken from RCC even when RCC2 overrides the source and the bypass.
    bool use_div = rcc & kUseDivider;
    if (pll) {
        // Both divider fields hold one less than their value. With a 16 MHz source and the PLL
        // registers' reset values, this is 1 * 2 * 2 = 4, and 4 MHz times 50 gives 200 MHz.
        uint32_t pre = (((pll1 >> kPreDivider2Shift) & kPreDividerMask) + 1) * ((pll1 & kPreDividerMask) + 1) * 2;
        clk /= pre;
        clk = clk * (pll0 & kPllIntegerMask) +
              ((clk * ((pll0 >> kPllFractionShift) & kPllFractionMask)) >> kPllFractionBits);
        // PLL output is divided whatever the divider switch says.
        use_div = true;
        switch ((dc1 >> kMaxFreqShift) & kMaxFreqMask) {
            case 2: max = 80000000; break;
            case 3: max = 50000000; break;
            case 4: max = 40000000; break;
            case 7: max = 25000000; break;
            case 9: max = 20000000; break;
            default: break;
        }
    }
    if (use_div) {
        // Doubling first allows half steps: 200 MHz with a field of 4 gives 400 / 5 = 80 MHz.
        if (override2 && (rcc2 & kFineDivider) && pll)
            clk = (clk * 2) / (((rcc2 >> kFineDivShift) & kFineDivMask) + 1);
        else if (override2)
            clk /= ((rcc2 >> kSysDiv2Shift) & kSysDiv2Mask) + 1;
        else
            clk /= ((rcc >> kSysDivShift) & kSysDivMask) + 1;
    }
    // Only the PLL path lowers the limit; with capability code 2, an undivided 200 MHz comes out
    // as 80 MHz.
    return clk > max ? max : clk;
}

}  // namespace brindle::sim
