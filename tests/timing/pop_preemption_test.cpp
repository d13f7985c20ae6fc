// An exception that arrives while a return unstacks its frame abandons the unstacking and is
// tail-chained, timed by the test image (image/pop_preemption.S) with DWT_CYCCNT reads. A return
// takes 10 cycles from the start of its bx lr to the first instruction of the code returned to,
// a tail-chain 6, the bx lr included in both. The board takes an exception arriving k cycles after
// the end of the bx lr (k = 0 to 9, the thread's first instruction due at k = 9 included) by a
// tail-chain that starts then: its handler's first instruction 5 cycles later. Later than that,
// the thread has started and the exception is an ordinary entry (12 cycles).
#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include "sim/board.h"
#include "tests/timing/exception_record.h"

namespace brindle::test::timing {
namespace {

constexpr uint32_t kResults = 0x20000100;
constexpr uint64_t kMaxCycles = 20'000;

// Cycles from the case's reference reading to each handler's reading (its first instruction, a
// load of the counter: 2 cycles, reading at its end), worked out by hand. Interrupt 0 is taken at
// T = ref + 22 (the reference load's end: a store, 20 nops and the ISPR store), starts at T + 12,
// reads at T + 14 = ref + 36 in every case; its bx lr starts there, at R = ref + 36. SysTick's
// reading is 2 after its handler starts.
struct Case {
    int d;             // SysTick pended at R + d
    unsigned systick;  // ref to SysTick's reading
    std::string_view why;
};

constexpr std::array kCases{
    Case{0, 44, "pending as the bx lr starts: a tail-chain, 6 from R, SysTick starts at R + 6"},
    Case{1, 44, "arrives as the bx lr ends (0 cycles into the unstacking): the same tail-chain"},
    Case{2, 45, "1 cycle into the unstacking: abandoned, the tail-chain starts then: R + 7"},
    Case{5, 48, "4 cycles in: R + 10"},
    Case{10, 53, "9 cycles in, as the thread's first instruction was to start at R + 10: R + 15"},
    Case{11, 61, "too late: the thread's first nop ran at R + 10; an entry at R + 11, its handler at R + 23"},
    Case{12, 62, "the same a cycle later"},
};
constexpr unsigned kIrq0Reading = 36;

// Exact mode takes an interrupt pended by a store right after the store; block mode, at the end
// of the store's block (here the whole straight run of cases). Exact mode runs freely, and
// stepped an instruction at a time as a debugger does: a step that ends inside a return's
// unstacking changes nothing.
enum class How { Free, Stepped };
constexpr How kRuns[] = {How::Free, How::Stepped};

// Runs the image to `done` in exact mode; false when it does not get there.
bool run_to_done(sim::Board& b, How how) {
    b.set_exact(true);
    if (how == How::Free) return b.run_to("done", kMaxCycles);
    const uint32_t done = b.image().address_of("done") & ~1u;
    while ((b.pc() & ~1u) != done && b.now() < kMaxCycles && b.parked() == sim::Parked::No) b.step(1);
    return (b.pc() & ~1u) == done;
}

TEST(PopPreemption, HandlersStartAtTheHandCountedCycles) {
    for (How how : kRuns) {
        const char* mode = how == How::Free ? "exact mode" : "single-stepped";
        sim::Board b(BRINDLE_POP_PREEMPTION_ELF);
        ASSERT_TRUE(run_to_done(b, how)) << mode << ": stopped at " << b.image().describe(b.pc());
        for (size_t i = 0; i < kCases.size(); ++i) {
            const uint32_t words = kResults + 8 * uint32_t(i);
            EXPECT_EQ(b.read32(words), kCases[i].systick) << mode << ", d = " << kCases[i].d << ": " << kCases[i].why;
            EXPECT_EQ(b.read32(words + 4), kIrq0Reading) << mode << ", d = " << kCases[i].d;
        }
    }
}

TEST(PopPreemption, ObserversSeeTheReturnGiveWayToTheTailChain) {
    // An abandoned return is no return: interrupt 0 leaves and SysTick enters at the same moment,
    // as in any tail-chain, and nothing returns to the thread in between.
    sim::Board b(BRINDLE_POP_PREEMPTION_ELF);
    b.set_exact(true);
    std::vector<Transition> seen;
    record_transitions(b, seen);
    ASSERT_TRUE(b.run_to("done", kMaxCycles));
    unsigned chained = 0;
    for (size_t i = 0; i + 1 < seen.size(); ++i)
        if (seen[i].exc == 16 && !seen[i].enter && seen[i + 1].exc == 15 && seen[i + 1].enter &&
            seen[i + 1].t == seen[i].t)
            ++chained;
    EXPECT_EQ(chained, 5u) << "d = 0, 1, 2, 5 and 10 tail-chain";
}

// A higher-priority exception arriving during a tail-chain (image/tail_chain_arrival.S): interrupt
// 0 returns at R = ref + 36 and tail-chains into interrupt 1, whose first instruction is due at
// R + 6; SysTick is pended at R + d. Up to that first instruction SysTick arrives late and takes
// the tail-chain over (it starts at R + 6, no further cost), and 1 follows by a tail-chain from
// SysTick's return (SysTick's handler: ldr 2, str 1, bx lr at S + 3; 1 starts at S + 9). Once 1's
// ldr has started, SysTick preempts it at its end (R + 8) with a stacking of its own; pended at
// the end of 1's bx lr, it tail-chains from 1's return.
struct ChainCase {
    int d;
    unsigned systick, irq1;  // ref to each reading (2 after the handler starts)
    std::string_view why;
};

constexpr std::array kChainCases{
    ChainCase{1, 44, 53, "as 0's bx lr ends: SysTick takes the tail-chain, starts at R + 6; 1 at R + 15"},
    ChainCase{3, 44, 53, "in the middle of the tail-chain: the same"},
    ChainCase{6, 44, 53, "as 1's first instruction was to start: still in time"},
    ChainCase{7, 58, 44, "1's ldr has started (R + 6 to R + 8): SysTick preempts at R + 8, starts at R + 20"},
    ChainCase{8, 58, 44, "pended as 1's bx lr is to start: the same preemption"},
    ChainCase{9, 52, 44, "pended as 1's bx lr ends: a tail-chain from it, SysTick at R + 9 + 5"},
};

TEST(TailChainArrival, HandlersStartAtTheHandCountedCycles) {
    for (How how : kRuns) {
        const char* mode = how == How::Free ? "exact mode" : "single-stepped";
        sim::Board b(BRINDLE_TAIL_CHAIN_ARRIVAL_ELF);
        ASSERT_TRUE(run_to_done(b, how)) << mode << ": stopped at " << b.image().describe(b.pc());
        for (size_t i = 0; i < kChainCases.size(); ++i) {
            const uint32_t words = kResults + 8 * uint32_t(i);
            const ChainCase& c = kChainCases[i];
            EXPECT_EQ(b.read32(words), c.systick) << mode << ", d = " << c.d << ": " << c.why;
            EXPECT_EQ(b.read32(words + 4), c.irq1) << mode << ", d = " << c.d << ": " << c.why;
        }
    }
}

}  // namespace
}  // namespace brindle::test::timing
