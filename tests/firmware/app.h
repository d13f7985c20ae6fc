#pragma once
// Helpers for driving the application: edges on PF0 and the reports that come out of UART0.
#include <string>

#include "tests/board/fixture.h"

namespace brindle::test {

inline std::string report(uint32_t ms) { return "Time between edges: " + std::to_string(ms) + " milliseconds\r"; }

class AppTest : public BoardTest {
protected:
    void SetUp() override { bring_up(); }
    // A short high pulse (8 ticks) on PF0 whose rising edge is at `cycle`; must lie ahead.
    void pulse_at(uint64_t cycle) {
        ASSERT_GT(cycle, b().now()) << "an edge in the past would be latched late";
        b().schedule_pin_edge(cycle, true);
        b().schedule_pin_edge(cycle + 8, false);
    }
    // Board time of a timer count: half A counts from the tick it was started.
    uint64_t tick(uint64_t count) const { return board->timer0().started_at() + count; }
    // Lets the UART finish everything queued.
    void drain() { b().run_for(200'000); }
    uint32_t edge_count() { return b().read32(sym("g_ui32EdgeCount")); }
    uint32_t last_count() { return b().read32(sym("g_ui32LastCount")); }
    uint8_t flags() { return b().read8(sym("g_bFlags")); }
};

}  // namespace brindle::test
