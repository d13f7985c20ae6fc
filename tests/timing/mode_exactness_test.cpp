// The two ways the board runs code count the same cycles over a whole run of the shipped image:
// block by block (with and without idle warp) and instruction by instruction. Exceptions are
// entered at the same cycles, the serial line carries the same characters at the same times, and
// the run ends at the same board time.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/board.h"
#include "sim/periph/memory_map.h"
#include "sim/signal/periodic.h"

namespace brindle::test::timing {
namespace {

struct Record {
    struct Exception {
        uint64_t cycle;
        unsigned exception;
        bool enter;
        bool operator==(const Exception&) const = default;
    };
    struct Char {
        uint64_t end;
        uint8_t value;
        bool operator==(const Char&) const = default;
    };
    std::vector<Exception> exceptions;
    std::vector<Char> serial;
    uint64_t end = 0;
};

enum class Mode { Exact, Block, BlockWarp };
const char* name(Mode m) { return m == Mode::Exact ? "exact" : m == Mode::Block ? "block" : "block with idle warp"; }

// A jittery input (rising edges 1.3 ms apart, each edge moved by up to 150 us) for `ms` of board
// time: the capture interrupt lands anywhere, in the report loop's code, its transmit waits and its
// idle loop.
Record run(Mode mode, unsigned ms, uint64_t seed) {
    sim::Board b(BRINDLE_ELF);
    b.set_exact(mode == Mode::Exact);
    b.set_idle_warp(mode == Mode::BlockWarp);
    b.set_logging(false);
    Record r;
    b.on_exception([&](uint64_t t, unsigned exc, bool enter) { r.exceptions.push_back({t, exc, enter}); });
    b.uart(0).on_char([&](const sim::UartChar& c) { r.serial.push_back({c.end, c.value}); });
    b.set_input(std::make_unique<sim::PeriodicSource>(1'300'000'000, 0.5, 150'000'000, seed, 2'000'000'000));
    const uint64_t end = b.cycles_from_ps(int64_t{ms} * 1'000'000'000);
    b.run_until(end);
    r.end = b.now();
    return r;
}

void expect_same(const Record& exact, const Record& other, Mode mode) {
    ASSERT_GT(exact.exceptions.size(), 100u) << "the input did not interrupt the firmware";
    ASSERT_GT(exact.serial.size(), 1000u) << "the firmware did not report";
    size_t first = 0;
    while (first < exact.exceptions.size() && first < other.exceptions.size() &&
           exact.exceptions[first] == other.exceptions[first])
        ++first;
    if (first < exact.exceptions.size() || first < other.exceptions.size()) {
        auto at = [](const Record& r, size_t i) {
            return i < r.exceptions.size()
                       ? testing::PrintToString(r.exceptions[i].cycle) + " (exception " +
                             std::to_string(r.exceptions[i].exception) + (r.exceptions[i].enter ? " in)" : " out)")
                       : std::string("none");
        };
        ADD_FAILURE() << name(mode) << ": the first of " << exact.exceptions.size()
                      << " exception events to differ is #" << first << ": exact " << at(exact, first) << ", "
                      << name(mode) << " " << at(other, first);
    }
    EXPECT_TRUE(exact.serial == other.serial) << name(mode) << ": the serial line differs";
    EXPECT_EQ(exact.end, other.end) << name(mode) << ": the run ends at another board time";
}

TEST(ModeExactness, BlockAndExactModeRunTheImageCycleForCycle) {
    for (uint64_t seed : {1, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Record exact = run(Mode::Exact, 600, seed);
        for (Mode m : {Mode::Block, Mode::BlockWarp}) expect_same(exact, run(m, 600, seed), m);
    }
}

// Idle warp takes the ROM's transmit wait up from its first turn while nothing watches the ROM's
// code run: that turn is never run, yet it must leave what running it leaves. Beside a run whose
// hook on the ROM's code makes the board run every turn: the access log (the first poll of each
// wait, at its time), the exceptions and serial line, the warped share of board time and the
// instruction count, and RAM, which holds the frames stacked by interrupts taken inside waits (the
// wait's registers among them).
TEST(ModeExactness, TheTransmitWaitTakenUpFromItsFirstTurnLeavesWhatRunningItLeaves) {
    struct Run {
        Record record;
        std::vector<sim::MmioAccess> mmio;
        uint64_t warped = 0, instructions = 0;
        std::vector<uint8_t> ram = std::vector<uint8_t>(sim::map::kRamSize);
    };
    auto run = [](bool watched) {
        sim::Board b(BRINDLE_ELF);
        b.set_idle_warp(true);
        Run r;
        sim::Core::Hook hook;
        if (watched) hook = b.add_code_hook(sim::map::kRom.base, sim::map::kRom.last(), [](uint32_t, uint32_t) {});
        b.on_exception([&](uint64_t t, unsigned exc, bool enter) { r.record.exceptions.push_back({t, exc, enter}); });
        b.uart(0).on_char([&](const sim::UartChar& c) { r.record.serial.push_back({c.end, c.value}); });
        b.set_input(std::make_unique<sim::PeriodicSource>(1'300'000'000, 0.5, 150'000'000, 5, 2'000'000'000));
        b.run_until(b.cycles_from_ps(int64_t{300} * 1'000'000'000));
        r.record.end = b.now();
        r.mmio = b.mmio_log();
        r.warped = b.warped_cycles();
        r.instructions = b.instructions();
        b.debug_read(sim::map::kRamBase, r.ram.data(), r.ram.size());
        return r;
    };
    const Run watched = run(true), plain = run(false);
    expect_same(watched.record, plain.record, Mode::BlockWarp);
    ASSERT_EQ(watched.mmio.size(), plain.mmio.size());
    for (size_t i = 0; i < watched.mmio.size(); ++i)
        ASSERT_EQ(watched.mmio[i], plain.mmio[i]) << "access #" << i << " at cycle " << watched.mmio[i].cycle;
    EXPECT_GT(watched.warped, 0u);
    EXPECT_EQ(watched.warped, plain.warped);
    EXPECT_EQ(watched.instructions, plain.instructions);
    EXPECT_TRUE(watched.ram == plain.ram) << "RAM differs";
}

}  // namespace
}  // namespace brindle::test::timing
