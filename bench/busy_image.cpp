/*
 * Times one image on the simulated board and on QEMU and checks that both computed the same
 * results. measure_once runs the board first, copies everything it needs out of it, then runs
 * QEMU; measure_busy_image repeats that and folds the runs together. The counters and logs come
 * from the first run, the wall times are minima over the runs, and one unequal run makes the whole
 * result unequal.
 */
#include "bench/busy_image.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <stdexcept>

#include "sim/board.h"
#include "tests/core/corner_log.h"
#include "tests/core/qemu_oracle.h"

namespace brindle::bench {

namespace {
BusyRun measure_once(const std::string& elf);
}

BusyRun measure_busy_image(const std::string& elf, unsigned runs) {
    // The host is shared: the least disturbed of a few runs of each shows its speed.
    BusyRun out;
    for (unsigned i = 0; i < runs; ++i) {
        const BusyRun r = measure_once(elf);
        if (i == 0) out = r;
        // The two minima are taken separately, so ratio() may pair a board time and a QEMU time
        // from different runs.
        out.board_wall = std::min(out.board_wall, r.board_wall);
        out.qemu_wall = std::min(out.qemu_wall, r.qemu_wall);
        out.same_results = out.same_results && r.same_results;
    }
    return out;
}

namespace {
BusyRun measure_once(const std::string& elf) {
    BusyRun out;
    {
        sim::Board b(elf);
        // The clock starts after the board is built, so loading the image is not counted.
        auto t0 = std::chrono::steady_clock::now();
        const bool reached = b.run_to("done", 100'000'000'000ull);
        out.board_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!reached)
            throw std::runtime_error(
                fmt::format("{}: the board stopped at {} before the end of the work", elf, b.image().describe(b.pc())));
        out.board_log = test::read_corner_log(b);
        out.ticks = b.read32(b.image().address_of("busy_ticks"));
        out.switches = b.read32(b.image().address_of("busy_switches"));
        out.instructions = b.instructions();
        out.cycles = b.now();
        out.board_seconds = double(b.now()) / double(b.system_clock_hz());
        out.translations = b.translation_stats().translations;
    }
    const test::CornerRun q = test::run_on_qemu(elf);
    if (q.lockup || q.run_seconds <= 0)
        throw std::runtime_error(fmt::format("{}: QEMU did not finish:\n{}", elf, q.raw));
    out.qemu_wall = q.run_seconds;
    out.qemu_log = q.log;
    // Two empty logs would compare equal, so an empty one counts as a failure.
    out.same_results = out.qemu_log == out.board_log && !out.board_log.empty();
    return out;
}
}  // namespace

}  // namespace brindle::bench
