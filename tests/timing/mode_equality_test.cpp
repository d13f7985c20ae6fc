// The two ways the board runs code over a whole run of the shipped image on a jittery input: block
// by block (with and without idle warp) and instruction by instruction.
//
// A known difference: block mode looks at events only where a translated block starts, so an
// interrupt an event raises (an edge, a timer, a store to ISPR) is taken at the end of the block
// the event falls in, and a run ends at the first block boundary past its limit; exact mode takes
// it before the first instruction that starts at or after the event. What holds all the same, and
// is checked here: idle warp changes nothing, cycle for cycle; both modes take the same exceptions
// in the same order, each entry and return at most one block's cycles apart; the serial line
// carries the same characters, each within that bound; the run ends within it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/board.h"
#include "sim/signal/periodic.h"

namespace brindle::test::timing {
namespace {

// How far block mode can be late: what the rest of a block costs. A generous bound for this
// image's blocks, which are short (these runs show at most 19 cycles between the modes).
constexpr int64_t kBlockBound = 64;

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
    b.run_until(b.cycles_from_ps(int64_t{ms} * 1'000'000'000));
    r.end = b.now();
    return r;
}

int64_t apart(uint64_t a, uint64_t b) { return std::abs(int64_t(a) - int64_t(b)); }

TEST(ModeEquality, IdleWarpChangesNothingCycleForCycle) {
    for (uint64_t seed : {1, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Record block = run(Mode::Block, 600, seed), warp = run(Mode::BlockWarp, 600, seed);
        ASSERT_GT(block.exceptions.size(), 100u) << "the input did not interrupt the firmware";
        EXPECT_TRUE(block.exceptions == warp.exceptions);
        EXPECT_TRUE(block.serial == warp.serial);
        EXPECT_EQ(block.end, warp.end);
    }
}

TEST(ModeEquality, BlockModeTakesTheSameExceptionsWithinABlockOfExactMode) {
    for (uint64_t seed : {1, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Record exact = run(Mode::Exact, 600, seed), block = run(Mode::Block, 600, seed);
        ASSERT_GT(exact.exceptions.size(), 100u) << "the input did not interrupt the firmware";
        ASSERT_GT(exact.serial.size(), 1000u) << "the firmware did not report";
        ASSERT_EQ(exact.exceptions.size(), block.exceptions.size());
        int64_t most = 0;
        for (size_t i = 0; i < exact.exceptions.size(); ++i) {
            const auto& x = exact.exceptions[i];
            const auto& y = block.exceptions[i];
            ASSERT_EQ(x.exception, y.exception) << "event #" << i;
            ASSERT_EQ(x.enter, y.enter) << "event #" << i;
            EXPECT_LE(apart(x.cycle, y.cycle), kBlockBound) << "event #" << i << " (exception " << x.exception << ")";
            most = std::max(most, apart(x.cycle, y.cycle));
        }
        ASSERT_EQ(exact.serial.size(), block.serial.size());
        for (size_t i = 0; i < exact.serial.size(); ++i) {
            ASSERT_EQ(exact.serial[i].value, block.serial[i].value) << "character #" << i;
            EXPECT_LE(apart(exact.serial[i].end, block.serial[i].end), kBlockBound) << "character #" << i;
        }
        EXPECT_LE(apart(exact.end, block.end), kBlockBound);
        RecordProperty("most_cycles_apart_seed_" + std::to_string(seed), static_cast<int>(most));
    }
}

}  // namespace
}  // namespace brindle::test::timing
