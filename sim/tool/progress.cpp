/*
 * Keeps one status line on standard error: update() rewrites it at a limited rate, clear() erases
 * it, and a flag shared by both ensures that only a line actually drawn is erased.
 */
#include "sim/tool/progress.h"

#include <unistd.h>

#include <fmt/format.h>

#include "sim/tool/unique_fd.h"

namespace brindle::sim::tool {

Progress::Progress(bool enabled, std::optional<int64_t> duration_ps, std::optional<uint64_t> until_reports)
    : enabled_(enabled),
      duration_ps_(duration_ps),
      until_reports_(until_reports),
      start_(Clock::now()),
      last_draw_(start_) {}

Progress::~Progress() { clear(); }

void Progress::update(int64_t board_ps, uint64_t reports) {
    if (!enabled_) return;
    using namespace std::chrono_literals;
    const auto now = Clock::now();
    // The first draw waits only for the one-second mark; the 200 ms spacing applies after it.
    if (now - start_ < 1s || (drawn_ && now - last_draw_ < 200ms)) return;
    last_draw_ = now;
    const double board_s = static_cast<double>(board_ps) / 1e12;
    const double wall_s = std::chrono::duration<double>(now - start_).count();
    std::string line = fmt::format("\rbrindle-sim: board time {:.3f} s", board_s);
    if (duration_ps_) line += fmt::format(" of {:.3f} s", static_cast<double>(*duration_ps_) / 1e12);
    line += fmt::format(", {} reports", reports);
    if (until_reports_) line += fmt::format(" of {}", *until_reports_);
    // 10 s of board time in 2 s of wall time shows 5.0x. The closing escape wipes what a longer
    // earlier line left.
    line += fmt::format(", {:.1f}x real time\x1b[K", wall_s > 0 ? board_s / wall_s : 0.0);
    (void)write_all(STDERR_FILENO, line.data(), line.size());
    drawn_ = true;
}

void Progress::clear() {
    if (!drawn_) return;
    // An array, so sizeof gives its length; the terminating zero is not sent.
    static constexpr char kErase[] = "\r\x1b[K";
    (void)write_all(STDERR_FILENO, kErase, sizeof kErase - 1);
    drawn_ = false;
}

}  // namespace brindle::sim::tool
