// Hooks added through the board between runs see code that already ran: the emulator calls a hook
// only from code it translated after the hook was added, so the board has to drop the translations
// the hook needs made again. A hook added after a stretch of the image has run must see, over the
// next stretch, exactly what the same hook there from the start sees over it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "sim/board.h"
#include "sim/periph/memory_map.h"
#include "sim/periph/rom.h"
#include "sim/signal/periodic.h"

namespace brindle::test {
namespace {

using Seen = std::map<std::pair<uint32_t, uint32_t>, uint64_t>;  // (address, size) -> calls
using Counter = std::function<void(uint32_t addr, uint32_t size)>;

struct HookCase {
    const char* name;
    std::function<sim::Core::Hook(sim::Board&, Counter)> add;
};
void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

// At 16 MHz, 80 ms: bring-up and several reports of edges 10 ms apart.
constexpr uint64_t kStretch = 1'280'000;
constexpr int64_t kPeriodPs = 10'000'000'000;

struct Observed {
    Seen seen;               // by the hook, over the second stretch
    size_t sent_before = 0;  // serial characters the first stretch sent
};

// The image with edges on its input for two stretches; the hook is there from the start or added
// between the two, and counts over the second only.
Observed observe(const HookCase& c, bool added_late) {
    sim::Board b(BRINDLE_ELF);
    b.set_input(std::make_unique<sim::PeriodicSource>(kPeriodPs, 0.5));
    Observed out;
    bool counting = false;
    Counter count = [&](uint32_t addr, uint32_t size) {
        if (counting) ++out.seen[{addr, size}];
    };
    sim::Core::Hook hook;
    if (!added_late) hook = c.add(b, count);
    b.run_for(kStretch);
    out.sent_before = b.uart(0).sent().size();
    if (added_late) hook = c.add(b, count);
    counting = true;
    b.run_for(kStretch);
    EXPECT_EQ(b.parked(), sim::Parked::No);
    return out;
}

class ObserverHooks : public ::testing::TestWithParam<HookCase> {};

TEST_P(ObserverHooks, AHookAddedAfterARunSeesWhatOneThereAllAlongSees) {
    const Observed all_along = observe(GetParam(), false);
    const Observed late = observe(GetParam(), true);
    // The first stretch ran the report path, so its code was translated before the late hook came.
    ASSERT_GT(late.sent_before, 0u);
    ASSERT_FALSE(all_along.seen.empty()) << "the hook saw nothing of the second stretch";
    EXPECT_EQ(late.seen, all_along.seen);
}

INSTANTIATE_TEST_SUITE_P(
    FrontDoor, ObserverHooks,
    ::testing::Values(HookCase{"BlockHook", [](sim::Board& b, Counter fn) { return b.add_block_hook(std::move(fn)); }},
                      // Every instruction of the formatter, which the first stretch ran for each report.
                      HookCase{"CodeHookOnAFunction",
                               [](sim::Board& b, Counter fn) {
                                   const sim::Symbol f = b.image().find("UARTprintf").value();
                                   const uint32_t start = f.value & ~1u;
                                   return b.add_code_hook(start, start + f.size - 1, std::move(fn));
                               }},
                      // The ROM's character output, where it waits for room in the UART.
                      HookCase{"CodeHookOnRomCode",
                               [](sim::Board& b, Counter fn) {
                                   return b.add_code_hook(sim::Rom::kBodies,
                                                          sim::Rom::kBodies + sim::Rom::kBodySize - 1, std::move(fn));
                               }},
                      // Every instruction in flash, as an instruction-grain profile hooks it.
                      HookCase{"CodeHookOnAllOfFlash",
                               [](sim::Board& b, Counter fn) {
                                   return b.add_code_hook(sim::map::kFlash.base, sim::map::kFlash.last(),
                                                          std::move(fn));
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brindle::test
