// The clock-rate query compiled for the host under AddressSanitizer and UndefinedBehaviorSanitizer,
// with every clock register word chosen by the fuzzer (input: the first configuration register, the
// second, the PLL multiplier, the PLL pre-divider and the capability register, 4 little-endian bytes
// each). It must never divide by zero or overflow a signed value, never index its crystal table past
// its end (the table is a global, which AddressSanitizer surrounds with red zones), return what the
// board's own decoder works out, and read each register at most once, in the fixed order, and only
// those the configuration needs.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "driverlib/sysctl.h"
#include "fuzz/shim/host_chip.h"
#include "fuzz/support/fuzz_support.h"
#include "sim/periph/sysctl.h"

namespace {

using namespace brindle::fuzz;

constexpr uint32_t kRcc = 0x400FE060, kRcc2 = 0x400FE070, kPll0 = 0x400FE160, kPll1 = 0x400FE164, kDc1 = 0x400FE010;

// The registers the query must read for this configuration, from the rules: the two clock
// configuration registers always; the PLL and capability registers after them exactly when the PLL
// is in the path of a clock that exists. An empty result means only the order is fixed (a crystal
// field past the table, whose outcome the firmware chooses).
std::vector<uint32_t> reads_expected(uint32_t rcc, uint32_t rcc2, bool& order_only) {
    order_only = false;
    const bool override2 = rcc2 >> 31;
    const uint32_t source = override2 ? (rcc2 >> 4) & 7 : (rcc >> 4) & 3;
    if (source >= 4 && source <= 6) return {kRcc, kRcc2};
    if (source == 0 && ((rcc >> 6) & 0x1F) > 26) {
        order_only = true;
        return {};
    }
    const bool pll = ((override2 ? rcc2 : rcc) & (1u << 11)) == 0;
    if (pll) return {kRcc, kRcc2, kPll0, kPll1, kDc1};
    return {kRcc, kRcc2};
}

std::string names(const std::vector<uint32_t>& addrs) {
    std::string s;
    for (uint32_t a : addrs) s += " " + hex(a);
    return s.empty() ? " (none)" : s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    const uint32_t rcc = in.word(), rcc2 = in.word(), pll0 = in.word(), pll1 = in.word(), dc1 = in.word();
    brindle::fuzz::chip::reset();
    brindle::fuzz::chip::set_register(kRcc, rcc);
    brindle::fuzz::chip::set_register(kRcc2, rcc2);
    brindle::fuzz::chip::set_register(kPll0, pll0);
    brindle::fuzz::chip::set_register(kPll1, pll1);
    brindle::fuzz::chip::set_register(kDc1, dc1);

    const uint32_t got = SysCtlClockGet();

    const std::string what = "registers RCC=" + hex(rcc) + " RCC2=" + hex(rcc2) + " PLLFREQ0=" + hex(pll0) +
                             " PLLFREQ1=" + hex(pll1) + " DC1=" + hex(dc1);
    const uint64_t expected = brindle::sim::decode_system_clock(rcc, rcc2, pll0, pll1, dc1);
    if (got != expected)
        fault(what + "\nexpected " + std::to_string(expected) + " Hz, got " + std::to_string(got) + " Hz");

    std::vector<uint32_t> reads;
    for (const auto& a : brindle::fuzz::chip::accesses()) {
        if (a.write) fault(what + "\nwrote " + hex(a.value) + " to " + hex(a.addr));
        if (a.width != 4) fault(what + "\nread " + hex(a.addr) + " with width " + std::to_string(a.width));
        reads.push_back(a.addr);
    }
    if (!brindle::fuzz::chip::rom_calls().empty())
        fault(what + std::string("\ncalled the ROM's ") + brindle::fuzz::chip::rom_calls()[0].name);
    bool order_only = false;
    const std::vector<uint32_t> expect = reads_expected(rcc, rcc2, order_only);
    if (order_only) {
        // Any prefix of the fixed order that knows the oscillator: at least both clock registers.
        static const std::vector<uint32_t> kOrder = {kRcc, kRcc2, kPll0, kPll1, kDc1};
        const bool prefix = reads.size() >= 2 && reads.size() <= kOrder.size() &&
                            std::equal(reads.begin(), reads.end(), kOrder.begin());
        if (!prefix) fault(what + "\nread" + names(reads) + ", not a prefix of" + names(kOrder));
    } else if (reads != expect) {
        fault(what + "\nexpected the reads" + names(expect) + "\n          got reads" + names(reads));
    }
    return 0;
}
