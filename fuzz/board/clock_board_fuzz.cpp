// The real image's clock-rate query on the virtual board, with every clock register word chosen by
// the fuzzer (input: the first configuration register, the second, the PLL multiplier, the PLL
// pre-divider and the capability register, 4 little-endian bytes each). It must return what the
// board's own decoder works out, read only those registers, each once and with one word access, in
// the fixed order and only as far as the configuration needs, write nothing, and return cleanly.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/board/booted_board.h"
#include "fuzz/support/fuzz_support.h"
#include "sim/periph/memory_map.h"
#include "sim/periph/sysctl.h"

namespace {

using namespace brindle;
using namespace brindle::fuzz;
using sim::SysCtl;

constexpr uint32_t kSysCtlBase = sim::map::kSysCtlBase;
constexpr uint32_t kRcc = kSysCtlBase + SysCtl::kRcc, kRcc2 = kSysCtlBase + SysCtl::kRcc2,
                   kPll0 = kSysCtlBase + SysCtl::kPllFreq0, kPll1 = kSysCtlBase + SysCtl::kPllFreq1,
                   kDc1 = kSysCtlBase + SysCtl::kDc1;

// Registers by the board's names for them, with their addresses.
std::string names(const sim::Board& b, const std::vector<uint32_t>& addrs) {
    std::string s;
    for (uint32_t a : addrs) s += " " + b.register_name(a) + " (" + hex(a) + ")";
    return s.empty() ? " (none)" : s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static BootedBoard bb;
    sim::Board& b = bb.board();
    Bytes in(data, size);
    const uint32_t rcc = in.word(), rcc2 = in.word(), pll0 = in.word(), pll1 = in.word(), dc1 = in.word();
    b.sysctl().store(SysCtl::kRcc, rcc);
    b.sysctl().store(SysCtl::kRcc2, rcc2);
    b.sysctl().store(SysCtl::kPllFreq0, pll0);
    b.sysctl().store(SysCtl::kPllFreq1, pll1);
    b.sysctl().store(SysCtl::kDc1, dc1);
    b.clear_logs();

    const CallResult r = bb.call("SysCtlClockGet", {}, 100'000);
    const std::string what = "registers RCC=" + hex(rcc) + " RCC2=" + hex(rcc2) + " PLLFREQ0=" + hex(pll0) +
                             " PLLFREQ1=" + hex(pll1) + " DC1=" + hex(dc1);
    if (!r.fault.empty()) fault(what + "\n" + r.fault);
    const uint64_t expected = sim::decode_system_clock(rcc, rcc2, pll0, pll1, dc1);
    if (r.r0 != expected)
        fault(what + "\nexpected " + std::to_string(expected) + " Hz, got " + std::to_string(r.r0) + " Hz");

    std::vector<uint32_t> reads;
    for (const auto& a : b.mmio_log()) {
        if (a.by_rom) continue;
        if (a.write) fault(what + "\n" + sim::describe(a, b.register_name(a.addr)) + ": the query writes nothing");
        if (a.width != 4) fault(what + "\n" + sim::describe(a, b.register_name(a.addr)) + ": not one word access");
        reads.push_back(a.addr);
    }
    if (!b.rom_log().empty()) fault(what + "\ncalled the ROM's " + b.rom_log().front().name);

    // From the rules: both clock configuration registers always; then the PLL and capability
    // registers exactly when the PLL is in the path of a clock that exists. A crystal field past
    // the table leaves the outcome to the firmware; only the order is fixed then.
    const bool override2 = rcc2 >> 31;
    const uint32_t source = override2 ? (rcc2 >> 4) & 7 : (rcc >> 4) & 3;
    const bool pll = ((override2 ? rcc2 : rcc) & (1u << 11)) == 0;
    const std::vector<uint32_t> order = {kRcc, kRcc2, kPll0, kPll1, kDc1};
    if (source == 0 && ((rcc >> 6) & 0x1F) > 26) {
        if (reads.size() < 2 || reads.size() > order.size() || !std::equal(reads.begin(), reads.end(), order.begin()))
            fault(what + "\nread" + names(b, reads) + ", not a prefix of" + names(b, order));
    } else {
        const bool all = pll && !(source >= 4 && source <= 6);
        const std::vector<uint32_t> expect(order.begin(), order.begin() + (all ? 5 : 2));
        if (reads != expect)
            fault(what + "\nexpected the reads" + names(b, expect) + "\n          got reads" + names(b, reads));
    }
    return 0;
}
