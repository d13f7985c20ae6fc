#include "bench/sim_speed.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>
#include <vector>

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

// Times run(n), which does n units of work, for n growing fourfold from `n` until one call lasts
// min_wall seconds (or n reaches max_n); returns the fewest nanoseconds a unit took.
template <class Run>
double fewest_ns(uint64_t n, uint64_t max_n, double min_wall, Run&& run) {
    double best = 0;
    for (;; n *= 4) {
        const auto t0 = std::chrono::steady_clock::now();
        run(n);
        const double wall = wall_since(t0);
        const double ns = wall / double(n) * 1e9;
        if (best == 0 || ns < best) best = ns;
        if (wall >= min_wall || n >= max_n) return best;
    }
}

constexpr uint16_t kLdrbR3R6 = 0x7833, kStrbR3R6 = 0x7033, kLdrR3R6 = 0x6833;
constexpr uint16_t kAddsR1 = 0x3101, kSubsR2 = 0x3A01, kUdf = 0xDE00;
constexpr uint32_t kMmioPage = 0x40000000;  // a page of registers whose callbacks do nothing

// The emulator alone on a loop: `body`, then subs r2, #1 and bne back, counted down from n, with
// an empty block hook or none, r6 pointing at `data` (RAM, or kMmioPage); the undefined
// instruction after it ends the run. Returns the fewest nanoseconds a pass took.
double loop_pass_ns(std::vector<uint16_t> body, uint32_t data, bool block_hook, double min_wall) {
    sim::Core core;
    core.map(sim::map::kFlashBase, sim::map::kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
    core.map(sim::map::kRamBase, sim::map::kRamSize, UC_PROT_READ | UC_PROT_WRITE);
    core.map_mmio(
        kMmioPage, 0x1000, [](void*, uint32_t, unsigned) -> uint32_t { return 0; },
        [](void*, uint32_t, unsigned, uint32_t) {}, nullptr);
    std::vector<uint16_t> code = std::move(body);
    code.push_back(kSubsR2);
    code.push_back(uint16_t(0xD100 | ((0x100 - (code.size() + 2)) & 0xFF)));  // bne back to the start
    code.push_back(kUdf);
    core.write(sim::map::kFlashBase, code.data(), 2 * code.size());
    const uint32_t end = sim::map::kFlashBase + 2 * uint32_t(code.size() - 1);  // the undefined instruction
    sim::Core::Hook hook;
    if (block_hook) hook = core.add_block_hook([](void*, uint32_t, uint32_t) {}, nullptr);
    return fewest_ns(100'000, 1ull << 30, min_wall, [&](uint64_t n) {
        core.set_reg(UC_ARM_REG_R2, static_cast<uint32_t>(n));
        core.set_reg(UC_ARM_REG_R6, data);
        core.start(sim::map::kFlashBase);
        if (core.reg(UC_ARM_REG_PC) != end) throw std::runtime_error("raw emulator loop did not finish");
    });
}

// A byte access (ldrb r3, [r6] or strb r3, [r6]) in the loop, no hooks.
double raw_loop_ns(uint16_t access, double min_wall) {
    return loop_pass_ns({access}, sim::map::kRamBase, false, min_wall);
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

namespace {

// What a start of the emulator costs that runs one block and is stopped by a block hook at the
// next, as the board's runs end (a run to an end address the emulator is given instead makes it
// translate the block again each time), the fewest nanoseconds.
constexpr uint16_t kBranchToNext = 0xE7FF;  // b . + 2: on to the next halfword, a block of its own

double emulator_start_ns(double min_wall) {
    sim::Core core;
    core.map(sim::map::kFlashBase, sim::map::kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
    const uint16_t code[] = {kAddsR1, kBranchToNext, kUdf};
    core.write(sim::map::kFlashBase, code, sizeof code);
    constexpr uint32_t kStopAt = sim::map::kFlashBase + 4;
    auto hook = core.add_block_hook(
        [](void* c, uint32_t addr, uint32_t) {
            if (addr == kStopAt) static_cast<sim::Core*>(c)->stop();
        },
        &core);
    return fewest_ns(1000, 1ull << 24, min_wall, [&](uint64_t n) {
        core.set_reg(UC_ARM_REG_R1, 0);
        for (uint64_t i = 0; i < n; ++i) core.start(sim::map::kFlashBase);
        // (Each run adds one to r1, and none goes past the stop.)
        if (core.reg(UC_ARM_REG_R1) != n) throw std::runtime_error("emulator start loop ran otherwise");
    });
}

}  // namespace

EmulatorFloor measure_emulator_floor(const std::string& elf, double min_wall) {
    EmulatorFloor out;
    // The stream, counted over a fifth of a board second at 1 kHz with a block hook and the access
    // log on (which slow the run, so it is not timed; the hook makes the board run every turn of
    // the ROM's transmit waits).
    auto b = boot_firmware(elf);
    constexpr int64_t kPeriodPs = 1'000'000'000;  // 1 ms
    b->set_input(std::make_unique<sim::PeriodicSource>(kPeriodPs, 0.5, 0, 0, b->ps_from_cycles(b->now()) + kPeriodPs));
    uint64_t blocks = 0, bytes = 0;
    auto hook = b->add_block_hook([&](uint32_t, uint32_t size) {
        ++blocks;
        bytes += size;
    });
    b->set_logging(true);
    b->clear_logs();
    const uint64_t exceptions0 = b->exceptions_taken();
    constexpr double kSpan = 0.2;  // board s
    b->run_for(static_cast<uint64_t>(double(b->system_clock_hz()) * kSpan));
    uint64_t accesses = 0;
    for (const sim::MmioAccess& a : b->mmio_log()) accesses += a.by_rom ? 0 : 1;
    out.blocks_per_board_second = double(blocks) / kSpan;
    out.accesses_per_board_second = double(accesses) / kSpan;
    out.runs_per_board_second = double(b->exceptions_taken() - exceptions0) / kSpan;
    out.bytes_per_block = blocks ? double(bytes) / double(blocks) : 0;
    // Prices: a block of the stream's mean size (in 16-bit instructions) looping on itself, with an
    // empty block hook; the same load from an MMIO page instead of RAM; a start that runs one
    // block.
    const unsigned size = std::max(2u, unsigned(out.bytes_per_block / 2 + 0.5));
    out.block_ns = loop_pass_ns(std::vector<uint16_t>(size - 2, kAddsR1), sim::map::kRamBase, true, min_wall);
    out.access_ns = std::max(0.0, loop_pass_ns({kLdrR3R6}, kMmioPage, false, min_wall) -
                                      loop_pass_ns({kLdrR3R6}, sim::map::kRamBase, false, min_wall));
    out.run_ns = emulator_start_ns(min_wall);
    return out;
}

}  // namespace brindle::bench
