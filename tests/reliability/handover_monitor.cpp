/*
 * Follows each capture from the pin edge to the printed line through board callbacks, each leaving
 * state that a later one checks. An edge is recorded when the pin rises and settled by sync() once
 * the timer has had its chance to latch it. The handler's count read is then tied to that edge,
 * and its return yields the interval the loop must read. The loop's read queues the text that the
 * UART characters are compared with. Mismatches are recorded and the run goes on, so one fault can
 * show up at several stages.
 */
#include "tests/reliability/handover_monitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "sim/periph/memory_map.h"
#include "sim/periph/sysctl.h"
#include "sim/periph/timer.h"

namespace brindle::reliability {

namespace {
constexpr unsigned kCaptureException = sim::map::kTimer0AException;
constexpr uint32_t kCountRegister = sim::map::kTimer0Base + sim::Timer::kTar;
constexpr const char* kPrefix = "Time between edges: ";
// The carriage return ends a report. A line feed sent after it would count as the first character
// of the next line and spoil that line's prefix.
constexpr const char* kSuffix = " milliseconds\r";
// The longest report is 20 characters of prefix, 10 digits and 14 of suffix, 44 in all, so a line
// beyond this limit has lost its end.
constexpr size_t kMaxLine = 64;
// Limits the stored texts; counts_.violations goes on counting past it.
constexpr size_t kMaxKeptViolations = 100;
}  // namespace

std::string report_text(uint32_t ms) { return kPrefix + std::to_string(ms) + kSuffix; }

// Finds the variables by symbol in the loaded image and hooks in. It neither resets the board nor
// turns on stack tracking; reset() does both.
HandoverMonitor::HandoverMonitor(sim::Board& board) : board_(board) {
    flags_ = board_.image().address_of("g_bFlags");
    interval_ = board_.image().address_of("g_ui32EdgeCount");
    last_ = board_.image().address_of("g_ui32LastCount");
    attach();
}

// The callbacks capture this, so they are detached before the object goes. The board must
// therefore outlive the monitor.
HandoverMonitor::~HandoverMonitor() {
    board_.on_pin_edge(nullptr);
    board_.on_exception(nullptr);
    board_.uart(0).on_char(nullptr);
}

void HandoverMonitor::attach() {
    board_.on_pin_edge([this](uint64_t cycle, bool level) { on_pin_edge(cycle, level); });
    board_.on_exception([this](uint64_t cycle, unsigned exc, bool enter) { on_exception(cycle, exc, enter); });
    using Access = sim::Probes::Access;
    // One write probe spans all three variables, wherever the linker put them. It can also fire
    // for bytes lying between them, which on_write() filters out. hi is one past the end, while
    // the probe takes its last address, hence hi - 1.
    const uint32_t lo = std::min({flags_, interval_, last_});
    const uint32_t hi = std::max({flags_ + 1, interval_ + 4, last_ + 4});
    write_probe_ =
        board_.add_probe(Access::Write, lo, hi - 1, [this](uint32_t a, unsigned w, uint32_t v) { on_write(a, w, v); });
    read_probe_ = board_.add_probe(Access::Read, interval_, interval_ + 3,
                                   [this](uint32_t, unsigned, uint32_t) { on_interval_read(); });
    count_probe_ = board_.add_probe(Access::Read, kCountRegister, kCountRegister + 3,
                                    [this](uint32_t, unsigned, uint32_t) { on_count_read(); });
    board_.uart(0).on_char([this](const sim::UartChar& c) { on_uart_char(c.value); });
}

// The board is reset first and the records are cleared after it, so anything a callback notes
// during the reset is wiped too. The pin, exception and memory hooks are not installed again here;
// they are relied on to outlast the reset.
void HandoverMonitor::reset() {
    board_.reset();
    board_.track_stack(true);  // also restarts the low-water mark
    board_.uart(0).on_char([this](const sim::UartChar& c) { on_uart_char(c.value); });  // a fresh UART model

    edge_pending_ = false;
    captures_before_edge_ = 0;
    latest_latched_ = -1;
    latest_latched_cycle_ = latest_latched_count_ = 0;
    latched_unread_ = 0;
    edge_base_ = 0;
    in_handler_ = count_read_ = false;
    count_seen_ = 0;
    count_edge_ = -1;
    count_edge_cycle_ = 0;
    handler_stores_.clear();
    previous_count_ = 0;
    previous_edge_cycle_ = 0;
    have_previous_edge_ = false;
    latest_interval_ = 0;
    any_capture_ = flag_due_ = waiting_report_ = false;
    waiting_since_pass_ = clears_ = clears_at_last_read_ = 0;
    idle_flagged_ = false;
    idle_flagged_at_ = 0;
    expected_.clear();
    line_.clear();
    edges_.clear();
    captures_.clear();
    reads_.clear();
    reports_.clear();
    clear_cycles_.clear();
    violations_.clear();
    counts_ = {};
}

// sync() has to come first, because a pending edge is settled through edges_.back(), which is gone
// once the list is cleared.
bool HandoverMonitor::forget_history() {
    sync();
    if (in_handler_) return false;  // the running capture still refers to its record
    // Keeps edge numbers running across the cut: with 100 edges forgotten, the next one sits at
    // index 0 but is number 100.
    edge_base_ += edges_.size();
    edges_.clear();
    captures_.clear();
    reads_.clear();
    reports_.clear();
    clear_cycles_.clear();
    return true;
}

void HandoverMonitor::violation(std::string what) {
    ++counts_.violations;
    if (violations_.size() < kMaxKeptViolations) violations_.push_back(fmt::format("cycle {}: {}", board_.now(), what));
}

// IPSR holds the number of the active exception, and 0 means thread mode, where the report loop
// runs.
bool HandoverMonitor::in_thread() const { return board_.reg(UC_ARM_REG_IPSR) == 0; }

// Decoded from the clock registers at each call, so it follows a clock change by the firmware.
// 16,000,000 Hz gives 16000; a clock under 1000 Hz gives 0, which the caller must not divide by.
uint32_t HandoverMonitor::ticks_per_ms() const {
    auto& s = board_.sysctl();
    using sim::SysCtl;
    const uint64_t hz =
        sim::decode_system_clock(s.stored(SysCtl::kRcc), s.stored(SysCtl::kRcc2), s.stored(SysCtl::kPllFreq0),
                                 s.stored(SysCtl::kPllFreq1), s.stored(SysCtl::kDc1));
    return static_cast<uint32_t>(hz / 1000);
}

// ---------------------------------------------------------------------------------------------
// Edges and latched counts

void HandoverMonitor::sync() {
    // The timer takes an edge right after the board has told us about it: look whether it did.
    if (!edge_pending_) return;
    edge_pending_ = false;
    // The timer's own capture total, compared with its value at the edge, tells whether the edge
    // was taken: 0 means not latched, 1 is normal.
    const uint64_t took = board_.timer0().captures() - captures_before_edge_;
    if (took == 0) return;
    EdgeRecord& e = edges_.back();
    if (took > 1) violation(fmt::format("the timer latched {} times for one edge", took));
    e.latched = true;
    ++counts_.latched;
    ++latched_unread_;
    const uint32_t tar = board_.timer0().reg(sim::Timer::kTar);
    if (tar != e.count)
        violation(
            fmt::format("edge at tick {} latched count 0x{:06x}; the tick is count 0x{:06x}", e.cycle, tar, e.count));
    // The cycle and count are copied along with the number, so forget_history() can drop the
    // record itself. The count kept is the one computed from the tick, not the register's, and the
    // handler is held to that.
    latest_latched_ = static_cast<int64_t>(edge_base_ + edges_.size() - 1);
    latest_latched_cycle_ = e.cycle;
    latest_latched_count_ = e.count;
}

// The previous edge is settled before this one takes over edge_pending_ and captures_before_edge_.
// A falling edge does that much and adds no record.
void HandoverMonitor::on_pin_edge(uint64_t cycle, bool level) {
    sync();
    if (!level) return;
    ++counts_.edges;
    const auto& t = board_.timer0();
    // The count wraps at 24 bits: an edge 0x1000005 ticks after the start gets count 5.
    edges_.push_back(EdgeRecord{cycle, static_cast<uint32_t>((cycle - t.started_at()) & kCountMask), false});
    edge_pending_ = true;
    captures_before_edge_ = t.captures();
}

void HandoverMonitor::on_count_read() {
    sync();
    const uint32_t value = board_.timer0().reg(sim::Timer::kTar);
    if (!in_handler_) {
        violation(fmt::format("count register read outside the capture handler (0x{:06x})", value));
        return;
    }
    if (count_read_) violation("the capture handler read the count register twice");
    if (latest_latched_ < 0)
        violation(fmt::format("the capture handler read count 0x{:06x} before the timer latched anything", value));
    else if (value != latest_latched_count_)
        violation(fmt::format("the capture handler read count 0x{:06x}; the latest latched count is 0x{:06x}", value,
                              latest_latched_count_));
    // A snapshot of what this run read. Another edge may be latched before the handler returns and
    // move latest_latched_, but handler_done() must judge the run by the edge it saw.
    count_read_ = true;
    count_seen_ = value;
    count_edge_ = latest_latched_;
    count_edge_cycle_ = latest_latched_cycle_;
    // Edges closer together than the handler takes them: only the latest latched count is read.
    if (latched_unread_ == 0)
        ++counts_.rereads;
    else
        counts_.superseded += latched_unread_ - 1;
    latched_unread_ = 0;
}

// ---------------------------------------------------------------------------------------------
// The capture handler

void HandoverMonitor::on_exception(uint64_t cycle, unsigned exception, bool enter) {
    sync();
    if (exception != kCaptureException) {
        if (enter) violation(fmt::format("exception {} taken (only the capture interrupt may be)", exception));
        return;
    }
    if (!enter) {
        handler_done(cycle);
        return;
    }
    if (in_handler_) violation("the capture handler was entered while it ran");
    if ((board_.timer0().reg(sim::Timer::kRis) & sim::Timer::kCaptureEventA) == 0)
        violation("the capture interrupt was taken with no capture event raised");
    CaptureRecord rec;
    rec.entry = cycle;
    // At entry SP still points at the frame the core pushed: r0-r3, r12 and lr take 24 bytes, and
    // the return address follows. This holds only until the handler pushes something itself.
    rec.stacked_pc = board_.read32(board_.reg(UC_ARM_REG_SP) + 24);
    captures_.push_back(rec);
    in_handler_ = true;
    count_read_ = false;
    handler_stores_.clear();
}

// Judges a finished handler run and sets what the loop is expected to see next. A run that did not
// read the count returns early and leaves previous_count_ alone, so the next interval is still
// measured from the last count read.
void HandoverMonitor::handler_done(uint64_t cycle) {
    if (!in_handler_) {
        violation("return from a capture handler that was not entered");
        return;
    }
    in_handler_ = false;
    ++counts_.captures;
    CaptureRecord& rec = captures_.back();
    rec.exit = cycle;
    if (!count_read_) {
        violation("the capture handler returned without reading the count register");
        return;
    }
    // Unsigned subtraction and the mask carry it over a wrap: from 0xFFFFF0 to 0x000010 is 0x20
    // ticks.
    const uint32_t interval = (count_seen_ - previous_count_) & kCountMask;
    rec.count = count_seen_;
    rec.interval = interval;
    rec.edge = count_edge_;

    // The stores, in order: the interval, the count, the flag; each one whole.
    const std::vector<Store> want{{interval_, 4, interval}, {last_, 4, count_seen_}, {flags_, 1, 1}};
    // The size is compared first, so the loop below cannot index past the recorded stores.
    bool same = handler_stores_.size() == want.size();
    for (size_t i = 0; same && i < want.size(); ++i)
        same = handler_stores_[i].addr == want[i].addr && handler_stores_[i].width == want[i].width &&
               handler_stores_[i].value == want[i].value;
    if (!same) {
        std::string got;
        for (const auto& s : handler_stores_) got += fmt::format(" [0x{:08x}]{}=0x{:x}", s.addr, s.width * 8, s.value);
        violation(fmt::format("capture of count 0x{:06x}: expected stores interval 0x{:06x}, count, flag 1; got{}",
                              count_seen_, interval, got.empty() ? " none" : got));
    }
    // The list above comes from the write hook; this looks at what memory holds once the handler
    // is done.
    if (board_.read32(interval_) != interval || board_.read32(last_) != count_seen_ || board_.read8(flags_) != 1)
        violation(fmt::format("after the capture of count 0x{:06x}: interval 0x{:06x} count 0x{:06x} flag {}",
                              count_seen_, board_.read32(interval_), board_.read32(last_), board_.read8(flags_)));

    // The interval is the tick distance between the two edges, modulo one turn of the count; the
    // first capture is measured from the tick the timer started (count 0).
    if (count_edge_ >= 0) {
        const uint64_t from = have_previous_edge_ ? previous_edge_cycle_ : board_.timer0().started_at();
        rec.true_ticks = count_edge_cycle_ - from;
        // Edges 0x1000005 ticks apart must give interval 5, and are counted as aliased because the
        // firmware cannot see the lost turn. A reread has the same edge on both sides, so both
        // values are 0.
        if ((rec.true_ticks & kCountMask) != interval)
            violation(
                fmt::format("capture interval 0x{:06x}, but the edges are {} ticks apart", interval, rec.true_ticks));
        if (rec.true_ticks > kCountMask) ++counts_.aliased;
        previous_edge_cycle_ = count_edge_cycle_;
        have_previous_edge_ = true;
    }
    previous_count_ = count_seen_;
    latest_interval_ = interval;
    any_capture_ = true;
    flag_due_ = true;
    if (waiting_report_) ++counts_.unreported;  // replaced before the loop read it: by design
    waiting_report_ = true;
    // Remembers the loop's pass number at this capture, so that on_interval_read() can tell how
    // many passes the report took.
    waiting_since_pass_ = clears_;
}

// ---------------------------------------------------------------------------------------------
// The shared variables

void HandoverMonitor::on_write(uint32_t addr, unsigned width, uint32_t value) {
    // An edge still pending is settled before the store is judged.
    sync();
    struct Var {
        uint32_t at;
        unsigned size;
        const char* name;
    };
    const Var vars[] = {{interval_, 4, "g_ui32EdgeCount"}, {last_, 4, "g_ui32LastCount"}, {flags_, 1, "g_bFlags"}};
    const bool thread = in_thread();
    const bool running = board_.timer0().capturing_a();
    for (const auto& v : vars) {
        // Skips variables the store does not touch. The loop goes on after a match, since one
        // store may span two neighbours.
        if (addr + width <= v.at || addr >= v.at + v.size) continue;
        if (!running && thread) {
            // Start-up (byte by byte) and bring-up clear the variables before the timer can capture.
            if (value != 0) violation(fmt::format("{} set to 0x{:x} before the timer runs", v.name, value));
            continue;
        }
        if (addr > v.at || addr + width < v.at + v.size) {
            violation(fmt::format("partial store of {} bytes to {} at 0x{:08x}", width, v.name, addr));
            continue;
        }
        // Picks the flag's byte out of a wider little-endian store: a word 0x00010000 written two
        // bytes below the flag is shifted by 16 and gives 1.
        const uint32_t part = v.size == 4 ? value : (value >> (8 * (v.at - addr))) & 0xFF;
        if (in_handler_ && !thread) {
            // Stores by the handler are only collected here; handler_done() checks their order and
            // values together.
            handler_stores_.push_back({v.at, v.size, part});
            continue;
        }
        if (v.at != flags_) {
            violation(fmt::format("the loop stored 0x{:x} into {}", part, v.name));
        } else if (part != 0) {
            violation(fmt::format("the loop stored {} into g_bFlags", part));
        } else {
            if (!flag_due_) violation("the loop started a report with no capture waiting");
            // Each clear starts a new pass of the loop. A capture landing after it sets flag_due_
            // again, which makes one more pass due.
            ++clears_;
            clear_cycles_.push_back(board_.now());
            flag_due_ = false;
        }
    }
}

void HandoverMonitor::on_interval_read() {
    if (!in_thread()) return;  // the handler only writes it
    sync();
    const uint32_t value = board_.read32(interval_);  // the hook runs before the load
    if (!any_capture_) {
        violation(fmt::format("the loop read interval 0x{:06x} before any capture", value));
    } else if (value != latest_interval_) {
        violation(fmt::format("the loop read interval 0x{:06x}; the latest capture stored 0x{:06x}", value,
                              latest_interval_));
    }
    // A pass may read the interval once, so clears_ must have moved since the last read. The first
    // read has nothing to compare with.
    if (counts_.reads > 0 && clears_ == clears_at_last_read_) violation("the loop read the interval twice in one pass");
    if (waiting_report_) {
        // A capture at clears_ 3 may be read while clears_ is still 3, if it landed between the
        // clear and the read, or at 4 in the next pass. At 5 a whole pass went by without it.
        if (clears_ > waiting_since_pass_ + 1)
            violation(fmt::format("interval 0x{:06x} read {} passes after it was captured", value,
                                  clears_ - waiting_since_pass_));
        waiting_report_ = false;
    }
    const uint8_t flag = board_.read8(flags_);
    if (flag != (flag_due_ ? 1 : 0))
        violation(fmt::format("g_bFlags is {} while {} capture is waiting", flag, flag_due_ ? "a" : "no"));
    const uint32_t tpm = ticks_per_ms();
    // Queued because the line is finished much later than the read. The text is built from the
    // value actually read, even if that was wrong: 81234 at 16000 ticks per millisecond must print
    // 5.
    expected_.push_back(report_text(tpm ? value / tpm : 0));
    reads_.push_back(ReadRecord{board_.now(), value, clears_});
    ++counts_.reads;
    clears_at_last_read_ = clears_;
}

// ---------------------------------------------------------------------------------------------
// Reports on UART0

void HandoverMonitor::on_uart_char(uint8_t c) {
    line_.push_back(static_cast<char>(c));
    if (c != '\r') {
        if (line_.size() > kMaxLine) {
            violation(fmt::format("UART0 sent {} characters with no report end: \"{}\"", line_.size(), line_));
            line_.clear();
        }
        return;
    }
    const std::string prefix = kPrefix, suffix = kSuffix;
    uint32_t ms = 0;
    // The strict comparison leaves room for at least one digit between prefix and suffix.
    const bool shaped =
        line_.size() > prefix.size() + suffix.size() && line_.starts_with(prefix) && line_.ends_with(suffix);
    if (shaped) {
        const char* b = line_.data() + prefix.size();
        const char* e = line_.data() + line_.size() - suffix.size();
        auto [p, ec] = std::from_chars(b, e, ms);
        // from_chars takes no sign or leading space, reports overflow through ec and stops at the
        // first non-digit, so "5x" fails because p is short of e.
        if (ec != std::errc() || p != e)
            violation(fmt::format("report with a malformed number: \"{}\"", line_));
        else
            reports_.push_back(ms);
    } else {
        violation(fmt::format("UART0 sent \"{}\", which is not a report", line_));
    }
    ++counts_.reports;
    if (expected_.empty()) {
        violation(fmt::format("report \"{}\" printed with no interval read for it", line_));
    } else {
        if (line_ != expected_.front())
            violation(fmt::format("printed \"{}\", the interval read gives \"{}\"", line_, expected_.front()));
        // Removed even after a mismatch, so that the next line is compared with its own read.
        expected_.pop_front();
    }
    line_.clear();
}

// ---------------------------------------------------------------------------------------------

void HandoverMonitor::check_idle() {
    sync();
    // A wrong state at rest is reported once, not again at every check until the next capture.
    if (idle_flagged_ && idle_flagged_at_ == counts_.captures) return;
    // Taken after sync(), so a violation found there does not mark the idle state as wrong.
    const uint64_t before = counts_.violations;
    if (board_.parked() != sim::Parked::No)
        violation(fmt::format("the core is parked in {}", sim::to_string(board_.parked())));
    if (in_handler_ || !in_thread()) violation("the core is not back in the report loop");
    if (!expected_.empty()) violation(fmt::format("{} report(s) read but never printed", expected_.size()));
    if (!line_.empty()) violation(fmt::format("report left unfinished: \"{}\"", line_));
    if (waiting_report_) violation(fmt::format("the latest interval, 0x{:06x}, was never reported", latest_interval_));
    const uint8_t flag = board_.read8(flags_);
    if (flag_due_ || flag != 0) violation(fmt::format("at rest g_bFlags is {}", flag));
    if (any_capture_ && (board_.read32(last_) != previous_count_ || board_.read32(interval_) != latest_interval_))
        violation(
            fmt::format("at rest the variables hold interval 0x{:06x} count 0x{:06x}; the latest capture was "
                        "interval 0x{:06x} count 0x{:06x}",
                        board_.read32(interval_), board_.read32(last_), latest_interval_, previous_count_));
    const uint32_t low = board_.stack_low_water();
    // 0xFFFFFFFF means nothing was written to the stack. Reaching kStackBase itself is allowed, as
    // it is the block's lowest address.
    if (low != 0xFFFFFFFF && low < kStackBase)
        violation(fmt::format("the stack reached 0x{:08x}, below its block", low));
    // Silences repeats only until the capture count changes; a check that found nothing leaves the
    // next one active.
    idle_flagged_ = counts_.violations != before;
    idle_flagged_at_ = counts_.captures;
}

}  // namespace brindle::reliability
