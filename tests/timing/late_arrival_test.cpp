// Late arrival on the board, timed by the test image (image/late_arrival.S) with DWT_CYCCNT reads:
// a higher-priority exception that becomes pending while a lower one is being stacked takes over
// that frame. Its handler starts when the first one's would have (no further cost), and the first
// one follows by a tail-chain when it returns. The core accepts a late arrival until the first
// handler's first instruction starts; one pended at that very cycle still arrives in time (the
// board sees an event at a cycle before the instruction that starts then, everywhere).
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
constexpr unsigned kSysTick = 15, kIrq0 = 16;

// Cycles from the case's reference reading to each handler's own reading (its first instruction, a
// load of the counter: 2 cycles, reading at its end), worked out by hand from the Cortex-M4 timings.
// Interrupt 0 is taken at T = ref + 22 (the reference load's end: 1 store, 20 nops, the ISPR store);
// undisturbed its handler starts at T + 12 and reads at T + 14 = ref + 36. SysTick is pended d
// cycles after T. Its handler runs 6 cycles (ldr 2, str, subs, str, bx lr 1: the return's refill
// belongs to the return); interrupt 0's handler starts with its ldr (2), then subs (1). A return
// takes 10 cycles and a tail-chain 6 from the start of the bx lr, the bx lr included.
struct Case {
    int d;
    unsigned systick;  // ref to SysTick's reading
    unsigned irq0;     // ref to interrupt 0's reading
    std::string_view why;
};

constexpr std::array kCases{
    Case{-2, 34, 63,
         "SysTick first, at T - 2 (before the last nop): its handler at T + 10, reading + 2; its bx lr at T + 15, "
         "back in the thread at T + 25, the nop and the ISPR store again, interrupt 0 taken at T + 27 and read at "
         "T + 41"},
    Case{0, 36, 47,
         "both pending at T: SysTick is taken, starts at T + 12; its bx lr at T + 17, interrupt 0 tail-chains 6 "
         "from there: starts at T + 23"},
    Case{1, 36, 47, "late arrival one cycle into the stacking: the same as both at T"},
    Case{6, 36, 47, "late arrival in the middle of the stacking"},
    Case{12, 36, 47,
         "late arrival at the last moment: pended as interrupt 0's first instruction was to start, which it "
         "does not"},
    Case{13, 50, 36,
         "too late: interrupt 0's first instruction (ldr, T + 12 to T + 14) has started; SysTick preempts at its "
         "end, T + 14, with a stacking of its own: starts at T + 26"},
    Case{14, 50, 36, "preempts at T + 14, between interrupt 0's ldr and subs"},
    Case{15, 51, 36, "preempts at T + 15, after interrupt 0's subs"},
};

// Exact mode takes an interrupt pended by a store right after the store; block mode, at the end
// of the store's block (here the whole straight run of cases).
constexpr bool kModes[] = {true};

struct Readings {
    std::vector<unsigned> systick, irq0;
};

Readings run_cases(sim::Board& b) {
    Readings r;
    for (size_t i = 0; i < kCases.size(); ++i) {
        r.systick.push_back(b.read32(kResults + 8 * uint32_t(i)));
        r.irq0.push_back(b.read32(kResults + 8 * uint32_t(i) + 4));
    }
    return r;
}

TEST(LateArrival, HandlersStartAtTheHandCountedCycles) {
    for (bool exact : kModes) {
        const char* mode = exact ? "exact mode" : "block mode";
        sim::Board b(BRINDLE_LATE_ARRIVAL_ELF);
        b.set_exact(exact);
        ASSERT_TRUE(b.run_to("done", kMaxCycles)) << mode << ": stopped at " << b.image().describe(b.pc());
        const Readings got = run_cases(b);
        for (size_t i = 0; i < kCases.size(); ++i) {
            EXPECT_EQ(got.systick[i], kCases[i].systick) << mode << ", d = " << kCases[i].d << ": " << kCases[i].why;
            EXPECT_EQ(got.irq0[i], kCases[i].irq0) << mode << ", d = " << kCases[i].d << ": " << kCases[i].why;
        }
    }
}

TEST(LateArrival, ObserversSeeTheFirstExceptionGiveWayAndComeBack) {
    // Every entry is matched by a return (or, for the exception a late arrival replaces, by its
    // giving way): a trace's nesting stays right. The late arrivals show interrupt 0 entered,
    // giving way to SysTick as its handler was to start, and entered again by the tail-chain.
    for (bool exact : kModes) {
        const char* mode = exact ? "exact mode" : "block mode";
        sim::Board b(BRINDLE_LATE_ARRIVAL_ELF);
        b.set_exact(exact);
        std::vector<Transition> seen;
        record_transitions(b, seen);
        ASSERT_TRUE(b.run_to("done", kMaxCycles)) << mode;
        std::vector<unsigned> nesting;
        for (const Transition& s : seen) {
            if (s.enter) {
                nesting.push_back(s.exc);
                continue;
            }
            ASSERT_FALSE(nesting.empty()) << mode << ": a return from " << s.exc << " with nothing entered";
            EXPECT_EQ(nesting.back(), s.exc) << mode << ": a return from what was not the innermost";
            nesting.pop_back();
        }
        EXPECT_TRUE(nesting.empty()) << mode;
        // Each case takes each exception once, the late arrivals interrupt 0 twice: it gives way
        // as its handler was to start (12 cycles after it was taken) and SysTick takes over then.
        std::vector<size_t> late;
        for (size_t i = 0; i + 2 < seen.size(); ++i)
            if (seen[i].exc == kIrq0 && seen[i].enter && seen[i + 1].exc == kIrq0 && !seen[i + 1].enter &&
                seen[i + 1].t == seen[i].t + 12 && seen[i + 2].exc == kSysTick && seen[i + 2].enter &&
                seen[i + 2].t == seen[i + 1].t)
                late.push_back(i);
        ASSERT_EQ(late.size(), 3u) << mode << ": d = 1, 6 and 12";
        for (size_t i : late) {
            ASSERT_LT(i + 5, seen.size());
            EXPECT_EQ(seen[i + 3].exc, kSysTick);
            EXPECT_FALSE(seen[i + 3].enter);
            EXPECT_EQ(seen[i + 4].exc, kIrq0) << mode << ": interrupt 0 follows by a tail-chain";
            EXPECT_TRUE(seen[i + 4].enter);
            EXPECT_EQ(seen[i + 4].t, seen[i + 3].t) << mode;
        }
        EXPECT_EQ(seen.size(), 2u * (2 * kCases.size() + late.size())) << mode;
    }
}

}  // namespace
}  // namespace brindle::test::timing
