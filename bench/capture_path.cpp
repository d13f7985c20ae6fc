#include "bench/capture_path.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bench/boot.h"

namespace brindle::bench {
namespace {

constexpr uint32_t kCountMask = sim::Timer::kCountMask;

// Runs one train of edges `period` cycles apart; returns what went wrong, if anything.
std::optional<std::string> try_period(const std::string& elf, uint64_t period, unsigned edges, uint64_t& clock_hz) {
    auto b = boot_firmware(elf);
    clock_hz = b->system_clock_hz();
    b->set_exact(true);
    uint64_t entries = 0;
    b->on_exception([&](uint64_t, unsigned exc, bool enter) {
        if (enter && exc == kCaptureException) ++entries;
    });
    const uint32_t edge_count = b->image().address_of("g_ui32EdgeCount");
    b->watch_ram(edge_count, edge_count + 4);
    const uint64_t captures_before = b->timer0().captures();

    // Rising edges `period` apart, each held high for half the period.
    const uint64_t first = b->now() + 64;
    const uint64_t high = std::max<uint64_t>(1, period / 2);
    for (unsigned k = 0; k < edges; ++k) {
        b->schedule_pin_edge(first + k * period, true);
        b->schedule_pin_edge(first + k * period + high, false);
    }
    // The last handler has long returned by then.
    b->run_until(first + uint64_t{edges} * period + 4000);

    if (b->parked() != sim::Parked::No) return fmt::format("the core stopped in {}", sim::to_string(b->parked()));
    const uint64_t captures = b->timer0().captures() - captures_before;
    if (captures != edges) return fmt::format("{} captures for {} edges", captures, edges);
    if (entries != edges) return fmt::format("{} handler entries for {} edges", entries, edges);
    const auto& writes = b->ram_writes();
    if (writes.size() != edges) return fmt::format("{} intervals handed over for {} edges", writes.size(), edges);
    // The first interval reaches back to the timer's start; every later one must be the period.
    for (size_t k = 1; k < writes.size(); ++k)
        if (writes[k].value != (period & kCountMask))
            return fmt::format("interval {} read {} ticks, not {}", k, writes[k].value, period);
    return std::nullopt;
}

}  // namespace

CapturePath measure_capture_path(const std::string& elf) {
    auto b = boot_firmware(elf);
    InsnCounter counter(*b);
    std::vector<InsnCount> per_capture;
    b->on_exception([&](uint64_t, unsigned exc, bool enter) {
        if (exc != kCaptureException) return;
        if (enter)
            counter.start();
        else
            per_capture.push_back(counter.stop());
    });
    // Edges 2.5 ms apart land wherever the report loop is: polling, formatting, waiting on the UART.
    constexpr unsigned kEdges = 8;
    constexpr uint64_t kApart = 40'000;
    const uint64_t first = b->now() + 1000;
    for (unsigned k = 0; k < kEdges; ++k) {
        b->schedule_pin_edge(first + k * kApart, true);
        b->schedule_pin_edge(first + k * kApart + 8, false);
    }
    b->run_until(first + kEdges * kApart);
    b->on_exception({});
    if (per_capture.size() != kEdges)
        throw std::runtime_error(fmt::format("capture path: {} handler runs for {} edges", per_capture.size(), kEdges));

    CapturePath out;
    out.captures = kEdges;
    for (const auto& c : per_capture) {
        if (c.cycles > out.insns.cycles) out.insns = c;
        if (!(c == per_capture.front())) out.steady = false;
    }
    return out;
}

EdgeRate find_max_edge_rate(const std::string& elf, unsigned edges, const std::function<void(uint64_t)>& progress) {
    EdgeRate out;
    out.edges = edges;
    auto attempt = [&](uint64_t period) {
        if (progress) progress(period);
        ++out.candidates;
        return try_period(elf, period, edges, out.clock_hz);
    };
    // Halve from 4 kHz while the firmware keeps up, then walk down one cycle at a time from the last
    // period that passed to the first that fails.
    uint64_t period = 4000;
    std::optional<std::string> why = attempt(period);
    if (why) {
        out.failed_period = period;
        out.failure = *why;
        return out;
    }
    uint64_t passed = period;
    while (period > 2) {
        period /= 2;
        why = attempt(period);
        if (why) break;
        passed = period;
    }
    if (!why) {  // kept up down to the shortest train the edges allow (a high and a low cycle each)
        out.min_period = passed;
        out.failed_period = 0;
        out.failure = "none: no shorter period is possible";
        return out;
    }
    for (period = passed - 1; period >= 2; --period) {
        why = attempt(period);
        if (why) break;
        passed = period;
    }
    out.min_period = passed;
    out.failed_period = period;
    out.failure = why ? *why : "none: no shorter period is possible";
    return out;
}

}  // namespace brindle::bench
