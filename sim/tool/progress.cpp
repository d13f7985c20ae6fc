#include "sim/tool/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>

#include "sim/tool/unique_fd.h"

namespace brindle::sim::tool {
namespace {

// The terminal's width, or the usual 80 when it does not say.
size_t terminal_columns() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

void put(const std::string& s) { (void)write_all(STDERR_FILENO, s.data(), s.size()); }

}  // namespace

Progress::Progress(bool enabled, std::optional<int64_t> duration_ps, std::optional<uint64_t> until_reports,
                   bool shares_line)
    : enabled_(enabled),
      shares_line_(shares_line),
      duration_ps_(duration_ps),
      until_reports_(until_reports),
      start_(Clock::now()),
      last_draw_(start_) {}

Progress::~Progress() { clear(); }

std::string Progress::text(int64_t board_ps, uint64_t reports, double wall_s) const {
    const double board_s = static_cast<double>(board_ps) / 1e12;
    const double speed = wall_s > 0 ? board_s / wall_s : 0.0;
    const std::string of_reports = until_reports_ ? fmt::format(" of {}", *until_reports_) : std::string();
    if (shares_line_) {
        // Beside a report the words are fewer: the line has room for both.
        const std::string of = duration_ps_ ? fmt::format(" of {:.3f}", static_cast<double>(*duration_ps_) / 1e12) : "";
        return fmt::format("{:.3f}{} s, {} reports{}, {:.1f}x", board_s, of, reports, of_reports, speed);
    }
    const std::string of = duration_ps_ ? fmt::format(" of {:.3f} s", static_cast<double>(*duration_ps_) / 1e12) : "";
    return fmt::format("board time {:.3f} s{}, {} reports{}, {:.1f}x real time", board_s, of, reports, of_reports,
                       speed);
}

void Progress::serial(uint8_t byte) {
    if (!shares_line()) return;
    if (byte == '\n') {
        shown_ = pending_ = 0;
    } else if (byte == '\r') {
        shown_ = std::max(shown_, pending_);
        pending_ = 0;
    } else {
        ++pending_;
    }
}

void Progress::update(int64_t board_ps, uint64_t reports) {
    if (!enabled_) return;
    using namespace std::chrono_literals;
    const auto now = Clock::now();
    if (now - start_ < 1s || (drawn_ && now - last_draw_ < 200ms)) return;
    last_draw_ = now;
    const double wall_s = std::chrono::duration<double>(now - start_).count();
    const std::string words = text(board_ps, reports, wall_s);
    if (!shares_line_) {
        put("\rbrindle-sim: " + words + "\x1b[K");
        drawn_ = true;
        return;
    }
    // After the report, within the line: a line that wrapped would take the report's start away
    // from the carriage return that comes back to it.
    const size_t at = shown_ ? shown_ + 2 : 0;
    const size_t columns = terminal_columns();
    if (at + 12 >= columns) return;
    std::string tail = "[" + words + "]";
    if (tail.size() > columns - 1 - at) tail = tail.substr(0, columns - 2 - at) + "]";
    put((at ? fmt::format("\x1b[{}C", at) : std::string()) + tail + "\x1b[K\r");
    drawn_ = true;
    drawn_at_ = shown_;
}

void Progress::clear() {
    if (!drawn_) return;
    drawn_ = false;
    if (!shares_line_) {
        put("\r\x1b[K");
        return;
    }
    // From the end of what the reports show, which a longer report since may have moved on.
    const size_t from = std::max(drawn_at_, shown_);
    put((from ? fmt::format("\x1b[{}C", from) : std::string()) + "\x1b[K\r");
}

void Progress::give_way() {
    clear();
    if (shares_line() && shown_ > 0) {
        put("\n");
        shown_ = 0;
    }
}

}  // namespace brindle::sim::tool
