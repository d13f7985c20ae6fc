// The emulator's translation buffer is bounded: the board flushes it whole between runs before it
// fills. A board with the smallest buffer the emulator allows goes through many flushes on a run
// that makes fresh translations all the time (edges every 10 us with jitter: events land inside
// blocks, which are cut there), in block mode with idle warp and in exact mode, and must do exactly
// what a board with the default buffer does: the same serial characters at the same cycles, the
// same instructions, exceptions and board time.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/board.h"
#include "sim/signal/periodic.h"

namespace brindle::test {
namespace {

constexpr uint32_t kSmallestBuffer = 1u << 20;  // the emulator's least

struct Outcome {
    std::vector<sim::UartChar> serial;
    uint64_t cycles = 0, instructions = 0, exceptions = 0, edges = 0, flushes = 0, translations = 0;
};

Outcome drive(uint32_t buffer_bytes) {
    sim::Board b(BRINDLE_ELF, sim::ImageFormat::ByName, buffer_bytes);
    b.set_logging(false);
    constexpr int64_t kPeriodPs = 10'000'000;  // 10 us
    b.set_input(std::make_unique<sim::PeriodicSource>(kPeriodPs, 0.5, 1'500'000, 11, 3 * kPeriodPs));
    const uint64_t ms = b.system_clock_hz() / 1000;
    for (int part = 0; part < 3; ++part) {
        // Block mode with idle warp, then exact mode (a code hook on every instruction: the largest
        // translations), then block mode again.
        b.set_exact(part == 1);
        b.run_for(part == 1 ? 2 * ms : 40 * ms);
        EXPECT_EQ(b.parked(), sim::Parked::No);
    }
    Outcome r;
    r.serial = b.uart(0).sent();
    r.cycles = b.now();
    r.instructions = b.instructions();
    r.exceptions = b.exceptions_taken();
    r.edges = b.edges_sent();
    const sim::Board::TranslationStats t = b.translation_stats();
    r.flushes = t.flushes;
    r.translations = t.translations;
    return r;
}

TEST(TranslationBuffer, ASmallBufferFlushedManyTimesChangesNothing) {
    const Outcome small = drive(kSmallestBuffer);
    const Outcome large = drive(sim::Core::kDefaultTranslationBuffer);
    // The small buffer was flushed over and over; the default one holds the whole run.
    EXPECT_GE(small.flushes, 5u);
    EXPECT_EQ(large.flushes, 0u);
    EXPECT_GT(small.translations, large.translations);  // what was flushed was made again
    EXPECT_GT(small.serial.size(), 100u);
    EXPECT_GT(small.edges, 5000u);
    EXPECT_EQ(small.cycles, large.cycles);
    EXPECT_EQ(small.instructions, large.instructions);
    EXPECT_EQ(small.exceptions, large.exceptions);
    EXPECT_EQ(small.edges, large.edges);
    ASSERT_EQ(small.serial.size(), large.serial.size());
    for (size_t i = 0; i < small.serial.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(small.serial[i].value, large.serial[i].value);
        EXPECT_EQ(small.serial[i].start, large.serial[i].start);
        EXPECT_EQ(small.serial[i].end, large.serial[i].end);
    }
}

}  // namespace
}  // namespace brindle::test
