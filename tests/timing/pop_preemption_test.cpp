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

#include "sim/board.h"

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
// of the store's block (here the whole straight run of cases).
constexpr bool kModes[] = {true};

TEST(PopPreemption, HandlersStartAtTheHandCountedCycles) {
    for (bool exact : kModes) {
        const char* mode = exact ? "exact mode" : "block mode";
        sim::Board b(BRINDLE_POP_PREEMPTION_ELF);
        b.set_exact(exact);
        ASSERT_TRUE(b.run_to("done", kMaxCycles)) << mode << ": stopped at " << b.image().describe(b.pc());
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
    struct Seen {
        uint64_t t;
        unsigned exc;
        bool enter;
    };
    std::vector<Seen> seen;
    b.on_exception([&](uint64_t t, unsigned exc, bool enter) { seen.push_back({t, exc, enter}); });
    ASSERT_TRUE(b.run_to("done", kMaxCycles));
    unsigned chained = 0;
    for (size_t i = 0; i + 1 < seen.size(); ++i)
        if (seen[i].exc == 16 && !seen[i].enter && seen[i + 1].exc == 15 && seen[i + 1].enter &&
            seen[i + 1].t == seen[i].t)
            ++chained;
    EXPECT_EQ(chained, 5u) << "d = 0, 1, 2, 5 and 10 tail-chain";
}

}  // namespace
}  // namespace brindle::test::timing
