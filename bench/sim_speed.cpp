#include "bench/sim_speed.h"

#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>

#include "bench/boot.h"
#include "sim/signal/periodic.h"

namespace brindle::bench {

SimSpeed measure_sim_speed(const std::string& elf, bool warp, double min_wall, double min_board) {
    auto b = boot_firmware(elf);
    b->set_idle_warp(warp);
    // Measured as the command-line tool runs: nothing reads the access logs there, so it turns
    // them off.
    b->set_logging(false);
    constexpr int64_t kPeriodPs = 1'000'000'000;  // 1 ms
    b->set_input(std::make_unique<sim::PeriodicSource>(kPeriodPs, 0.5, 0, 0, b->ps_from_cycles(b->now()) + kPeriodPs));

    uint64_t reports = 0, chars = 0;
    b->uart(0).on_char([&](const sim::UartChar& c) {
        ++chars;
        if (c.value == '\r') ++reports;
    });
    const uint64_t edges_before = b->edges_sent();
    const double hz = static_cast<double>(b->system_clock_hz());
    const uint64_t slice = static_cast<uint64_t>(hz / 20);  // 50 ms of board time
    const uint64_t start_cycles = b->now();
    const uint64_t start_insns = b->instructions();

    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    SimSpeed out;
    for (;;) {
        b->run_for(slice);
        // A long run keeps memory flat.
        b->uart(0).clear_sent();
        if (b->parked() != sim::Parked::No)
            throw std::runtime_error(fmt::format("{}: the core stopped in {}", elf, sim::to_string(b->parked())));
        out.wall_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        out.board_seconds = static_cast<double>(b->now() - start_cycles) / hz;
        if (out.wall_seconds >= min_wall && out.board_seconds >= min_board) break;
        if (out.board_seconds > 3600) break;  // an hour of board time is plenty for any rate
    }
    out.instructions = b->instructions() - start_insns;
    out.reports = reports;
    out.chars = chars;
    out.edges = b->edges_sent() - edges_before;
    if (reports == 0) throw std::runtime_error(fmt::format("{}: no report came out in {:.2f} s of board time", elf, out.board_seconds));
    return out;
}

}  // namespace brindle::bench
