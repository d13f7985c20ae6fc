// The shipped image's capture path on the board, entry to return, against a count worked out by
// hand from its disassembly with the Cortex-M4 timings; and edges on PF0 latched at their own tick
// at MHz rates.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/board.h"
#include "sim/periph/timer.h"
#include "sim/signal/periodic.h"

namespace brindle::test::timing {
namespace {

constexpr unsigned kCaptureException = sim::map::kTimer0AException;

std::unique_ptr<sim::Board> booted() {
    auto b = std::make_unique<sim::Board>(BRINDLE_ELF);
    b->run_for(20'000);
    EXPECT_TRUE(b->timer0().capturing_a()) << "bring-up did not start the capture timer";
    return b;
}

// Timer0AIntHandler, the ROM's clear service, ProcessInterrupt and TimerValueGet, instruction by
// instruction (P: refill; a load right after another single load or store pipelines):
//   entry                                               12
//   push {r3, lr} 3, mov.w 1, ldr r0,=timer 2,
//   ldr r3,[r3,#60] pipelined 1, movs 1, ldr r3,[r3] 2,
//   blx r3 1 + P (register, 16-bit target) 2             13
//   ROM service entry: bx lr 1 + P (register) 2           3
//   ldmia.w sp!, {r3, lr} 3, b.w 1 + P 1                  5
//   push {r3, lr} 3, movs 1, ldr r0,=timer 2, bl 1 + 1    8
//   cmp 1, ite 1 + two governed at 1, ldr [r3, r0] 2,
//   bx lr 1 + P (register) 2                              9
//   ldr 2, ldr 1, ldr 1, subs 1, bic.w 1, str 1,
//   ldr 1, str 1, movs 1, strb 1, pop {r3, pc} 3         14
//   exception return after the returning pop's own cycles  9
//     (10 in all, the returning instruction's last cycle included; its refill is the return's)
constexpr uint64_t kCapturePathCycles = 12 + 13 + 3 + 5 + 8 + 9 + 14 + 9;

TEST(CapturePath, EntryToReturnMatchesTheHandCount) {
    for (bool exact : {true, false}) {
        auto b = booted();
        b->set_exact(exact);
        std::vector<uint64_t> spans;
        uint64_t entered = 0;
        b->on_exception([&](uint64_t t, unsigned exc, bool enter) {
            if (exc != kCaptureException) return;
            if (enter)
                entered = t;
            else
                spans.push_back(t - entered);
        });
        // Edges far apart, wherever the report loop is.
        for (unsigned k = 0; k < 4; ++k) {
            b->schedule_pin_edge(b->now() + 1000 + k * 60'000, true);
            b->schedule_pin_edge(b->now() + 1008 + k * 60'000, false);
        }
        b->run_for(250'000);
        ASSERT_EQ(spans.size(), 4u) << (exact ? "exact" : "block") << " mode";
        for (uint64_t s : spans) EXPECT_EQ(s, kCapturePathCycles) << (exact ? "exact" : "block") << " mode";
    }
}

struct Rate {
    const char* name;
    int64_t period_ps;
};

TEST(EdgeLatching, EveryEdgeAtItsOwnTickAndNonePastTheEnd) {
    for (const Rate r : {Rate{"1 MHz", 1'000'000}, Rate{"2 MHz", 500'000}, Rate{"8 MHz", 125'000}}) {
        auto b = booted();
        const uint64_t hz = b->system_clock_hz();
        const int64_t start_ps = b->ps_from_cycles(b->now()) + 1'000'000;
        b->set_input(std::make_unique<sim::PeriodicSource>(r.period_ps, 0.5, 0, 0, start_ps));
        // Rising edge k at start + k * period: its tick is the first at or after that moment.
        auto tick_of = [&](uint64_t k) {
            const unsigned __int128 ps = static_cast<unsigned __int128>(start_ps) + k * uint64_t(r.period_ps);
            return static_cast<uint64_t>((ps * hz + 999'999'999'999ull) / 1'000'000'000'000ull);
        };
        std::vector<uint64_t> rising;
        std::vector<uint32_t> latched_before;  // the count register when the next edge comes
        b->on_pin_edge([&](uint64_t cycle, bool level) {
            if (!rising.empty()) latched_before.push_back(b->timer0().reg(sim::Timer::kTar));
            if (level) rising.push_back(cycle);
        });
        const uint64_t captures_before = b->timer0().captures();
        const uint64_t end = b->now() + 40'000 + 7;  // not on an edge's tick
        b->run_until(end);
        ASSERT_GT(rising.size(), 10u) << r.name;
        for (size_t k = 0; k < rising.size(); ++k) ASSERT_EQ(rising[k], tick_of(k)) << r.name << " edge " << k;
        // The count register holds each edge's own tick until the next rising edge replaces it.
        for (size_t k = 1; k < rising.size(); ++k) {
            const uint32_t want = b->timer0().count_at(rising[k - 1]);
            ASSERT_EQ(latched_before[2 * k - 1], want) << r.name << " edge " << k - 1;
        }
        uint64_t due = 0;
        while (tick_of(due) <= end) ++due;
        EXPECT_EQ(b->edges_sent(), due) << r.name << ": edges counted up to the end of the run, not past it";
        EXPECT_EQ(b->timer0().captures() - captures_before, due) << r.name;
        EXPECT_EQ(b->edges_too_fast(), 0u) << r.name;
    }
}

TEST(EdgeLatching, EdgesFasterThanTheClockAreReportedNotBunched) {
    auto b = booted();
    // 40 MHz: two or three rising edges in every 62.5 ns tick.
    b->set_input(std::make_unique<sim::PeriodicSource>(25'000, 0.5, 0, 0, b->ps_from_cycles(b->now()) + 1'000'000));
    const uint64_t before = b->timer0().captures();
    b->run_for(2'000);
    const uint64_t captures = b->timer0().captures() - before;
    EXPECT_GT(b->edges_too_fast(), 0u);
    EXPECT_LE(captures, 2'000u) << "one capture a tick at most";
    EXPECT_GT(b->edges_sent(), 4'000u);
    EXPECT_LT(captures, b->edges_sent());
}

}  // namespace
}  // namespace brindle::test::timing
