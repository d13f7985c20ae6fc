// The busy image (images/busy/scheduler.cpp: a preemptive scheduler with a SysTick tick, PendSV
// switches, SVC start, BASEPRI critical sections, two tasks with FP in flight and a software-pended
// interrupt waking a third) on the board and on QEMU's Cortex-M4: the results its tasks log do not
// depend on when the ticks fall, so both must log the same words, and the words the host computes
// with the same single-precision arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "sim/board.h"
#include "tests/core/corner_log.h"
#include "tests/core/qemu_oracle.h"

namespace brindle::test {
namespace {

const std::string kImage = std::string(BRINDLE_CORNER_DIR) + "/busy_scheduler.elf";

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// What the image's tasks compute, worked out here (the same operations, one at a time, in IEEE
// single precision with round to nearest, as the FPU does by default).
std::vector<uint32_t> expected_log() {
    constexpr unsigned kIterations = 60000, kProduceEvery = 256;
    std::vector<uint32_t> log;
    uint32_t sum = 0;
    std::vector<uint32_t> handed;
    volatile float x = 1.0f, y = 0.5f;  // volatile: each operation rounded on its own
    for (unsigned i = 1; i <= kIterations; ++i) {
        x = std::fmaf(x, 0.999f, 0.125f);
        y = y + x * 0.0625f;
        if (y > 64.0f) y = y - 63.0f;
        if (i % kProduceEvery == 0) {
            handed.push_back(bits(x) ^ i);
            sum += bits(y) >> 8;
        }
    }
    log.push_back(bits(x));
    log.push_back(bits(y));
    volatile float a = 3.0f, b = -1.5f, c = 0.0f;
    for (unsigned i = 1; i <= kIterations; ++i) {
        a = a * 0.5f + b;
        b = std::fmaf(b, -0.75f, 1.0f);
        c = c + a * b;
        if (c > 1000.0f || c < -1000.0f) c = c * 0.001f;
        if (i % 1024 == 0) sum += bits(c) & 0xFFFF;
    }
    log.push_back(bits(a));
    log.push_back(bits(b));
    log.push_back(bits(c));
    uint32_t crc = 0xFFFFFFFF;
    for (uint32_t v : handed)
        for (int k = 0; k < 32; ++k) crc = (crc >> 1) ^ (((crc ^ (v >> k)) & 1) ? 0xEDB88320u : 0);
    log.push_back(uint32_t(handed.size()));
    log.push_back(crc);
    log.push_back(sum);
    return log;
}

struct BoardRun {
    std::vector<uint32_t> log;
    uint32_t ticks = 0, switches = 0;
    uint64_t cycles = 0, instructions = 0;
};

BoardRun run_board() {
    sim::Board b(kImage);
    BoardRun r;
    EXPECT_TRUE(b.run_to("done", 2'000'000'000)) << "stopped at " << b.image().describe(b.pc());
    r.log = read_corner_log(b);
    r.ticks = b.read32(b.image().address_of("busy_ticks"));
    r.switches = b.read32(b.image().address_of("busy_switches"));
    r.cycles = b.now();
    r.instructions = b.instructions();
    return r;
}

TEST(BusyImage, TasksComputeWhatTheHostComputesOnTheBoardAndOnQemu) {
    const std::vector<uint32_t> expect = expected_log();
    const BoardRun board = run_board();
    std::cout << fmt::format("[ busy     ] board: {} ticks, {} switches, {} cycles, {} instructions\n", board.ticks,
                             board.switches, board.cycles, board.instructions);
    // It was busy: preempted by the tick many times, and switched at every hand-over as well (twice:
    // the consumer blocks, the interrupt wakes it). A tick's request for a switch can fall on one
    // still pending from a hand-over, and the two are one switch: the counts do not simply add up.
    EXPECT_GT(board.ticks, 20u);
    EXPECT_GE(board.switches, 2 * (60000 / 256));
    EXPECT_GT(board.switches, board.ticks);
    EXPECT_EQ(board.log, expect);

    const CornerRun qemu = run_on_qemu(kImage);
    EXPECT_FALSE(qemu.lockup) << qemu.raw;
    EXPECT_EQ(qemu.log, expect) << qemu.raw;
}

}  // namespace
}  // namespace brindle::test
