#include "bench/sim_speed.h"

#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>

#include "bench/boot.h"
#include "sim/cpu/core.h"
#include "sim/periph/memory_map.h"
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
    const uint64_t start_translations = b->translation_stats().translations;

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
    out.translations = b->translation_stats().translations - start_translations;
    out.reports = reports;
    out.chars = chars;
    out.edges = b->edges_sent() - edges_before;
    if (reports == 0)
        throw std::runtime_error(
            fmt::format("{}: no report came out in {:.2f} s of board time", elf, out.board_seconds));
    return out;
}

namespace {

double wall_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The emulator alone on a loop of three instructions: a byte access (ldrb r3, [r6] or
// strb r3, [r6]), subs r2, #1 and bne back, counted down from n with no hooks; the undefined
// instruction after it ends the run. Returns the fewest nanoseconds a pass took.
constexpr uint16_t kLdrbR3R6 = 0x7833, kStrbR3R6 = 0x7033;

double raw_loop_ns(uint16_t access, double min_wall) {
    sim::Core core;
    core.map(sim::map::kFlashBase, sim::map::kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
    core.map(sim::map::kRamBase, sim::map::kRamSize, UC_PROT_READ | UC_PROT_WRITE);
    const uint16_t loop[] = {access, 0x3A01, 0xD1FC, 0xDE00};
    core.write(sim::map::kFlashBase, loop, sizeof loop);
    const uint32_t end = sim::map::kFlashBase + 6;  // the undefined instruction
    double best = 0;
    for (uint64_t n = 100'000;; n *= 4) {
        core.set_reg(UC_ARM_REG_R2, static_cast<uint32_t>(n));
        core.set_reg(UC_ARM_REG_R6, sim::map::kRamBase);
        const auto t0 = std::chrono::steady_clock::now();
        core.start(sim::map::kFlashBase);
        const double wall = wall_since(t0);
        if (core.reg(UC_ARM_REG_PC) != end) throw std::runtime_error("raw emulator loop did not finish");
        const double ns = wall / double(n) * 1e9;
        if (best == 0 || ns < best) best = ns;
        if (wall >= min_wall || n >= (1ull << 30)) break;
    }
    return best;
}

}  // namespace

IdleLoopSpeed measure_idle_loop(const std::string& elf, double min_wall) {
    IdleLoopSpeed out;
    auto b = boot_firmware(elf);  // in the report loop, no input: it polls its flag
    b->set_idle_warp(false);
    b->set_logging(false);
    const uint64_t slice = b->system_clock_hz() / 20;
    const uint64_t insns0 = b->instructions();
    const auto t0 = std::chrono::steady_clock::now();
    double wall = 0;
    do {
        b->run_for(slice);
        if (b->parked() != sim::Parked::No)
            throw std::runtime_error(fmt::format("{}: the core stopped in {}", elf, sim::to_string(b->parked())));
        wall = wall_since(t0);
    } while (wall < min_wall);
    out.board_mips = double(b->instructions() - insns0) / wall / 1e6;
    out.raw_mips = 3.0 / raw_loop_ns(kLdrbR3R6, min_wall) * 1e3;
    return out;
}

EmulatorStores measure_emulator_stores(const std::string& elf, double min_wall) {
    EmulatorStores out;
    out.load_pass_ns = raw_loop_ns(kLdrbR3R6, min_wall);
    out.store_pass_ns = raw_loop_ns(kStrbR3R6, min_wall);
    // The firmware's own stores into RAM in a tenth of a board second at 1 kHz, counted by a probe
    // (which slows the run, so this run is not timed).
    auto b = boot_firmware(elf);
    b->set_logging(false);
    constexpr int64_t kPeriodPs = 1'000'000'000;  // 1 ms
    b->set_input(std::make_unique<sim::PeriodicSource>(kPeriodPs, 0.5, 0, 0, b->ps_from_cycles(b->now()) + kPeriodPs));
    uint64_t stores = 0;
    auto probe =
        b->add_probe(sim::Probes::Access::Write, sim::map::kRamBase, sim::map::kRamBase + sim::map::kRamSize - 1,
                     [&](uint32_t, unsigned, uint32_t) { ++stores; });
    const uint64_t span = b->system_clock_hz() / 10;
    b->run_for(span);
    out.stores_per_board_second = double(stores) * 10;
    return out;
}

}  // namespace brindle::bench
