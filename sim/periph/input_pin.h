#pragma once
// PF0 as the outside world drives it: the input signal's edges, each at its own clock tick, set
// the pin's level in GPIO port F and reach timer 0's capture input when the pin is routed there.
// The pin is sampled once a tick, so edges closer than a tick are counted as too fast, and at
// most one rising edge a tick is captured.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "firmware/driverlib/chip.h"
#include "sim/periph/gpio.h"
#include "sim/periph/peripheral.h"
#include "sim/periph/sysctl.h"
#include "sim/periph/timer.h"
#include "sim/signal/edge_source.h"

namespace brindle::sim {

class InputPin {
public:
    // PF0, and the port-control code that routes it to timer 0 half A's capture input.
    static constexpr unsigned kPort = chip::pin::PortOf(chip::pin::kPF0Timer0CaptureA);
    static constexpr unsigned kPin = chip::pin::ShiftOf(chip::pin::kPF0Timer0CaptureA) / 4;
    static constexpr unsigned kCaptureFunction = chip::pin::CodeOf(chip::pin::kPF0Timer0CaptureA);
    // The shortest level the pin can show: it is sampled once a core clock tick, and a level held
    // for less than a tick may fall between two samples. One tick at the fastest clock the chip
    // runs at (80 MHz) is 12.5 ns; a signal with shorter levels is one no clock shows, so it is
    // refused before a run (a square wave's period is then at least 25 ns at duty 0.5).
    static constexpr int64_t kFastestClockHz = 80'000'000;
    static constexpr int64_t kShortestLevelPs = 1'000'000'000'000 / kFastestClockHz;

    // cycles_from_ps: the first clock tick at or after a moment of the signal.
    InputPin(PeripheralOwner& board, std::function<uint64_t(int64_t ps)> cycles_from_ps, GpioPort& port, Timer& timer,
             const SysCtl& sysctl)
        : board_(board), cycles_from_ps_(std::move(cycles_from_ps)), port_(port), timer_(timer), sysctl_(sysctl) {}

    // Power-on: the line low, nothing counted, no edge of the source scheduled (the board's events
    // were cleared); the source itself stays.
    void reset();
    // After a reset of the peripherals that board time and the signal outlive: the port sees the
    // line again and the source's next edge is scheduled again.
    void resume();

    // Edges in picoseconds, pulled one at a time as the board gets to them.
    void set_source(std::unique_ptr<EdgeSource> source);
    // An edge at a given tick, besides the source's.
    void schedule_edge(uint64_t cycle, bool level);

    uint64_t edges_sent() const { return edges_sent_; }
    uint64_t edges_too_fast() const { return edges_too_fast_; }
    bool exhausted() const { return !source_pending_; }
    void on_edge(std::function<void(uint64_t cycle, bool level)> fn) { on_edge_ = std::move(fn); }

private:
    void pull_next();
    void schedule_source_edge(uint64_t at, bool level);
    void apply(uint64_t cycle, bool level);

    PeripheralOwner& board_;
    std::function<uint64_t(int64_t)> cycles_from_ps_;
    GpioPort& port_;
    Timer& timer_;
    const SysCtl& sysctl_;
    std::function<void(uint64_t, bool)> on_edge_;
    std::unique_ptr<EdgeSource> source_;
    std::optional<std::pair<uint64_t, bool>> next_edge_;  // the source's edge scheduled, not yet applied
    bool source_pending_ = false;
    bool level_ = false;
    uint64_t edges_sent_ = 0;
    uint64_t edges_too_fast_ = 0;
    uint64_t last_edge_cycle_ = ~0ull, last_capture_cycle_ = ~0ull;
};

}  // namespace brindle::sim
