#include "tests/reliability/boundary_sweep.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <set>
#include <stdexcept>

#include "sim/periph/memory_map.h"

namespace brindle::reliability {

namespace {

// After a capture, everything the pass and the next one print is out by then: a pass is some 25,000
// cycles, and the sixteen characters left in the FIFO take 16 x 1390 cycles to leave.
constexpr uint64_t kPassTail = 150'000;
// A handler run, with its entry deferred by at most an IT block, is over within this many cycles.
constexpr uint64_t kHandlerSpan = 400;
constexpr uint32_t kPulse = 8;  // ticks an edge stays high

template <typename... Args>
void fail(RunResult& r, fmt::format_string<Args...> f, Args&&... args) {
    r.failures.push_back(fmt::format(f, std::forward<Args>(args)...));
}

void take_violations(RunResult& r, const HandoverMonitor& m) {
    for (const auto& v : m.violations()) r.failures.push_back(v);
}

std::string list(const std::vector<uint32_t>& v) {
    std::string s;
    for (uint32_t x : v) s += (s.empty() ? "" : ", ") + std::to_string(x);
    return "[" + s + "]";
}

void pulse(sim::Board& b, uint64_t at) {
    b.schedule_pin_edge(at, true);
    b.schedule_pin_edge(at + kPulse, false);
}

// The run's trace must repeat the reference up to the capture: the same code at the same times.
bool same_prefix(RunResult& r, const std::vector<uint32_t>& run, const std::vector<uint32_t>& ref, uint64_t n) {
    n = std::min<uint64_t>(n, ref.size());
    if (run.size() < n) {
        fail(r, "the trace stops at boundary {} before the capture at {}", run.size(), n);
        return false;
    }
    auto mis = std::mismatch(ref.begin(), ref.begin() + static_cast<ptrdiff_t>(n), run.begin());
    if (mis.first != ref.begin() + static_cast<ptrdiff_t>(n)) {
        const auto i = mis.first - ref.begin();
        fail(r, "the run leaves the reference at boundary {}: 0x{:x} instead of 0x{:x}", i, *mis.second, *mis.first);
        return false;
    }
    return true;
}

void check_stack(RunResult& r, const HandoverMonitor& m) {
    r.stack_low = m.stack_low_water();
    if (r.stack_low < HandoverMonitor::kStackBase) fail(r, "stack written at 0x{:08x}, below its block", r.stack_low);
}

}  // namespace

const char* to_string(EntryKind k) {
    switch (k) {
        case EntryKind::Exact: return "at the boundary";
        case EntryKind::AfterRomEntry: return "after a ROM service entry";
        case EntryKind::AfterItBlock: return "after an IT block";
    }
    return "?";
}

// ---------------------------------------------------------------------------------------------

SweepBoard::SweepBoard(const std::string& elf)
    : board_(std::make_unique<sim::Board>(elf)), monitor_(std::make_unique<HandoverMonitor>(*board_)) {
    trace_.reserve(1 << 16);
    times_.reserve(1 << 16);
    board_->on_instruction([this](uint32_t addr) {
        if (!tracing_) return;
        uint64_t t = board_->now();
        // The first instruction of a handler: the boundary is where the exception was taken (its
        // entry cycles are spent between the two).
        const auto& caps = monitor_->captures();
        if (caps.size() != captures_seen_) {
            captures_seen_ = caps.size();
            t = caps.back().entry;
        }
        trace_.push_back(addr);
        times_.push_back(t);
    });
}

void SweepBoard::start_trace(uint64_t origin) {
    origin_ = origin;
    trace_.clear();
    times_.clear();
    captures_seen_ = monitor_->captures().size();
    tracing_ = true;
}

uint64_t SweepBoard::boundary_at(uint64_t t) const {
    return static_cast<uint64_t>(std::lower_bound(times_.begin(), times_.end(), t) - times_.begin());
}

bool SweepBoard::rom_entry(uint32_t addr) const { return board_->rom().service_at(addr) >= 0; }

unsigned SweepBoard::it_length(uint32_t addr) const {
    const uint16_t hw = uint16_t(board_->read8(addr) | (board_->read8(addr + 1) << 8));
    const unsigned mask = hw & 0xF;
    if ((hw & 0xFF00) != 0xBF00 || mask == 0) return 0;  // a hint (nop, wfi, ...) has mask 0
    return 4 - static_cast<unsigned>(std::countr_zero(mask));
}

std::string SweepBoard::where(uint32_t addr) const {
    return addr ? fmt::format("0x{:x} ({})", addr, board_->image().describe(addr)) : std::string("(no instruction)");
}

uint32_t SweepBoard::it_end(uint32_t it) const {
    uint32_t end = it + 2;
    for (unsigned n = it_length(it); n > 0; --n) {
        const uint16_t hw = uint16_t(board_->read8(end) | (board_->read8(end + 1) << 8));
        end += (hw >> 11) >= 0x1D ? 4 : 2;  // 0b11101, 0b11110, 0b11111 start a 32-bit instruction
    }
    return end;
}

SweepBoard::Entry SweepBoard::entry_for(uint64_t k) const {
    const uint32_t a = k < trace_.size() ? trace_[k] : 0;
    if (a && rom_entry(a)) return {k + 1, EntryKind::AfterRomEntry};
    // Inside an IT block: the instruction due at k is one the latest IT instruction governs. Those
    // whose condition fails are skipped and take no boundary, so go by address, not by count.
    for (uint64_t back = 1; a && back <= 4 && back <= k; ++back) {
        const uint32_t p = trace_[k - back];
        if (!p || p >= a || a - p > 16) break;  // not straight-line code up to k
        if (!it_length(p)) continue;
        const uint32_t end = it_end(p);
        if (a >= end) break;
        uint64_t j = k;
        while (j < trace_.size() && trace_[j] > p && trace_[j] < end) ++j;
        return {j, EntryKind::AfterItBlock};
    }
    return {k, EntryKind::Exact};
}

// ---------------------------------------------------------------------------------------------
// References

BringUpReference record_bring_up(SweepBoard& sb) {
    auto& b = sb.board();
    auto& m = sb.monitor();
    m.reset();
    b.set_exact(true);
    sb.start_trace(0);
    sim::Board::Watchpoint reads_flags = b.add_watchpoint(m.flags_addr(), 1, false, true);
    const auto why = b.run_until(200'000);
    reads_flags = {};
    sb.stop_trace();
    if (why != sim::StopReason::Watchpoint) throw std::runtime_error("bring-up never read g_bFlags");
    BringUpReference ref;
    if (sb.trace().empty()) throw std::runtime_error("bring-up ran no instruction");
    ref.poll = sb.trace().size() - 1;  // exact mode stops right after the reading instruction
    ref.poll_addr = sb.trace().at(ref.poll);
    ref.timer_start = b.timer0().started_at();
    ref.addr.assign(sb.trace().begin(), sb.trace().end());
    ref.time.assign(sb.times().begin(), sb.times().end());
    ref.timer_start_boundary = sb.boundary_at(ref.timer_start);
    if (!b.timer0().capturing_a() || ref.timer_start > ref.time[ref.poll])
        throw std::runtime_error("the loop polls before the capture timer runs");
    if (std::count(ref.addr.begin(), ref.addr.end(), 0u))
        throw std::runtime_error("the bring-up trace has boundaries no instruction was announced at");
    b.set_exact(false);
    return ref;
}

uint64_t to_pass_start(SweepBoard& sb, const BringUpReference& bring_up) {
    auto& b = sb.board();
    auto& m = sb.monitor();
    b.set_exact(false);
    m.reset();
    if (!b.run_to(bring_up.poll_addr, 100'000)) throw std::runtime_error("bring-up did not reach the report loop");
    const uint64_t edge = b.timer0().started_at() + kFirstCount;
    pulse(b, edge);
    b.run_until(edge);
    if (!b.run_to(bring_up.poll_addr, 100'000))
        throw std::runtime_error("the first capture did not return to the loop");
    if (m.captures().size() != 1 || m.in_handler() || b.read8(m.flags_addr()) != 1)
        throw std::runtime_error("the first capture did not hand its interval over");
    b.set_exact(true);
    return b.now();
}

PassReference record_pass(SweepBoard& sb, const BringUpReference& bring_up) {
    auto& b = sb.board();
    auto& m = sb.monitor();
    PassReference ref;
    ref.start = to_pass_start(sb, bring_up);
    ref.timer_start = b.timer0().started_at();
    sb.start_trace(ref.start);
    b.run_until(ref.start + kPassTail);
    sb.stop_trace();
    b.set_exact(false);
    m.check_idle();
    if (!m.violations().empty()) throw std::runtime_error("reference pass: " + m.violations().front());
    if (m.reports() != std::vector<uint32_t>{kFirstCount / 16000})
        throw std::runtime_error("reference pass printed " + list(m.reports()));

    const auto& t = sb.trace();
    for (ref.length = 1; ref.length < t.size() && t[ref.length] != bring_up.poll_addr; ++ref.length) {}
    if (ref.length >= t.size()) throw std::runtime_error("the pass never came back to the flag");
    if (m.clear_cycles().size() != 1 || m.reads().size() != 1)
        throw std::runtime_error("the reference pass did not clear the flag and read the interval once each");
    // A hook runs during the instruction, once the instruction's cycles are counted: the access is
    // the last boundary reached before that time.
    ref.clear = sb.boundary_at(m.clear_cycles()[0]) - 1;
    ref.read = sb.boundary_at(m.reads()[0].cycle) - 1;
    ref.time.assign(sb.times().begin(), sb.times().end());
    if (ref.clear >= ref.length || ref.read >= ref.length)
        throw std::runtime_error("the pass ends before it clears and reads");
    for (uint64_t k : {uint64_t{0}, ref.clear, ref.read, ref.length})
        if (sb.entry_for(k).kind != EntryKind::Exact)
            throw std::runtime_error(
                fmt::format("a shared access of the loop at boundary {} cannot take an interrupt", k));
    ref.addr.assign(t.begin(), t.begin() + static_cast<ptrdiff_t>(ref.length + 1));
    if (std::count(ref.addr.begin(), ref.addr.end(), 0u))
        throw std::runtime_error("the pass trace has boundaries no instruction was announced at");

    // The ROM's character output waits in a three-instruction loop on the UART's flag register: every
    // iteration of a wait but the first and the last is the same code in the same state but time.
    ref.polling.assign(ref.length + 1, false);
    for (uint64_t i = 3; i + 3 <= ref.length; ++i) {
        const uint32_t a = ref.addr[i];
        ref.polling[i] = sim::map::kRom.contains(a) && ref.addr[i - 3] == a && ref.addr[i + 3] == a;
        ref.polling_count += ref.polling[i];
    }
    return ref;
}

// ---------------------------------------------------------------------------------------------
// Runs

RunResult run_bring_up_capture(SweepBoard& sb, const BringUpReference& ref, uint64_t k) {
    auto& b = sb.board();
    auto& m = sb.monitor();
    RunResult r;
    m.reset();
    b.set_exact(true);
    sb.start_trace(0);
    const uint64_t at = ref.time.at(k);
    pulse(b, at);
    b.run_until(ref.time[ref.poll] + kHandlerSpan);
    sb.stop_trace();
    b.set_exact(false);
    same_prefix(r, sb.trace(), ref.addr, k);
    const auto entry = sb.entry_for(k);
    r.kind = entry.kind;
    if (b.timer0().started_at() != ref.timer_start)
        fail(r, "the timer started at {}, not at {}", b.timer0().started_at(), ref.timer_start);

    const uint64_t probe = ref.timer_start + kBringUpProbe;
    pulse(b, probe);
    b.run_until(probe + kPassTail);
    m.check_idle();
    m.sync();
    take_violations(r, m);
    check_stack(r, m);

    // The timer latches only once it runs; the board runs the start service whole, so an edge at its
    // entry already finds it running (count 0).
    const bool want_latched = at >= ref.timer_start;
    const auto& edges = m.edges();
    if (edges.size() != 2) {
        fail(r, "{} rising edges seen instead of 2", edges.size());
        return r;
    }
    r.latched = edges[0].latched;
    r.outcome = !edges[0].latched       ? "edge before the timer runs: not latched"
                : at == ref.timer_start ? "edge at the timer start: latched with count 0"
                                        : "edge after the timer start: captured";
    if (edges[0].latched != want_latched) fail(r, "the edge was {}latched", edges[0].latched ? "" : "not ");
    std::vector<uint32_t> want_reports;
    const auto& caps = m.captures();
    if (want_latched) {
        const uint32_t c = static_cast<uint32_t>(at - ref.timer_start);
        if (edges[0].count != c) fail(r, "latched count {} instead of {}", edges[0].count, c);
        want_reports = {c / 16000, (kBringUpProbe - c) / 16000};
        if (caps.size() != 2)
            fail(r, "{} captures taken instead of 2", caps.size());
        else if (entry.boundary >= ref.time.size() || caps[0].entry != ref.time[entry.boundary])
            fail(r, "handler entered at cycle {} instead of boundary {} ({})", caps[0].entry, entry.boundary,
                 to_string(entry.kind));
    } else {
        want_reports = {kBringUpProbe / 16000};
        if (caps.size() != 1) fail(r, "{} captures taken instead of 1", caps.size());
    }
    if (m.reports() != want_reports) fail(r, "reports {} instead of {}", list(m.reports()), list(want_reports));
    return r;
}

RunResult run_pass_capture(SweepBoard& sb, const BringUpReference& bring_up, const PassReference& ref, uint64_t k) {
    auto& b = sb.board();
    auto& m = sb.monitor();
    RunResult r;
    const uint64_t s0 = to_pass_start(sb, bring_up);
    if (s0 != ref.start) {
        fail(r, "the pass starts at {}, the reference at {}", s0, ref.start);
        return r;
    }
    sb.start_trace(s0);
    const uint64_t at = ref.time.at(k);
    pulse(b, at);
    b.run_until(at + kHandlerSpan);
    sb.stop_trace();
    b.set_exact(false);
    const bool aligned = same_prefix(r, sb.trace(), ref.addr, k);
    const auto entry = sb.entry_for(k);
    r.kind = entry.kind;
    b.run_until(s0 + kPassTail);
    m.check_idle();
    m.sync();
    take_violations(r, m);
    check_stack(r, m);

    const uint32_t count = static_cast<uint32_t>((at - ref.timer_start) & kCountMask);
    const uint32_t interval = (count - kFirstCount) & kCountMask;
    const auto& caps = m.captures();
    if (caps.size() != 2) {
        fail(r, "{} captures taken instead of 2", caps.size());
        return r;
    }
    r.latched = true;
    if (entry.boundary >= ref.time.size() || caps[1].entry != ref.time[entry.boundary])
        fail(r, "handler entered at cycle {} instead of boundary {} ({})", caps[1].entry - s0, entry.boundary,
             to_string(entry.kind));
    if (aligned && entry.boundary <= ref.length && ref.addr[entry.boundary] &&
        caps[1].stacked_pc != ref.addr[entry.boundary])
        fail(r, "handler returns to {} instead of {}", sb.where(caps[1].stacked_pc),
             sb.where(ref.addr[entry.boundary]));
    if (caps[1].count != count)
        fail(r, "the handler read count 0x{:06x}, the edge's count is 0x{:06x}", caps[1].count, count);

    // Where the capture lands against the loop's two accesses decides what is printed.
    const uint32_t first = kFirstCount / 16000, now = interval / 16000;
    std::vector<uint32_t> want;
    if (entry.boundary <= ref.clear) {
        want = {now};  // before the loop takes the flag: this pass reports it, once
        r.outcome = "before the loop clears the flag: reported in this pass";
    } else if (entry.boundary <= ref.read) {
        want = {now, now};  // after the flag is taken, before the read: printed now and again next pass
        r.outcome = "between the clear and the read: reported in this pass and the next";
    } else {
        want = {first, now};  // after the read: this pass prints the older interval, the next one this
        r.outcome = "after the read: reported in the next pass";
    }
    if (m.reports() != want) fail(r, "reports {} instead of {}", list(m.reports()), list(want));
    if (b.read32(m.last_count_addr()) != count || b.read32(m.interval_addr()) != interval ||
        b.read8(m.flags_addr()) != 0)
        fail(r, "at rest: count 0x{:06x} interval 0x{:06x} flag {}; expected 0x{:06x} 0x{:06x} 0",
             b.read32(m.last_count_addr()), b.read32(m.interval_addr()), b.read8(m.flags_addr()), count, interval);
    return r;
}

RunResult run_pass_two_captures(SweepBoard& sb, const BringUpReference& bring_up, const PassReference& ref, uint64_t k1,
                                uint64_t delta) {
    auto& b = sb.board();
    auto& m = sb.monitor();
    RunResult r;
    if (delta < 2) throw std::invalid_argument("two rising edges need a falling one between them");
    const uint64_t s0 = to_pass_start(sb, bring_up);
    if (s0 != ref.start) {
        fail(r, "the pass starts at {}, the reference at {}", s0, ref.start);
        return r;
    }
    sb.start_trace(s0);
    const uint64_t at1 = ref.time.at(k1), at2 = at1 + delta;
    b.schedule_pin_edge(at1, true);
    b.schedule_pin_edge(at1 + std::min<uint64_t>(kPulse, delta / 2), false);
    pulse(b, at2);
    b.run_until(at2 + kHandlerSpan);
    sb.stop_trace();
    b.set_exact(false);
    same_prefix(r, sb.trace(), ref.addr, k1);
    b.run_until(std::max(at2, ref.time[ref.length]) + kPassTail);
    m.check_idle();
    m.sync();
    take_violations(r, m);
    check_stack(r, m);

    const auto& edges = m.edges();
    if (edges.size() != 3 || !edges[1].latched || !edges[2].latched) {
        fail(r, "expected three latched edges, saw {}", edges.size());
        return r;
    }
    r.latched = true;

    // Where each edge is taken: at the boundary the board can stop at (the rules above). An edge
    // that lands inside a handler run is taken when that run returns, unless it came before the run
    // cleared the capture event: then that run's read of the count already covers it.
    const auto& caps = m.captures();
    std::vector<uint64_t> clears;  // ROM clear of the event in each handler run
    for (const auto& c : caps) {
        uint64_t at = 0;
        for (const auto& call : b.rom_log())
            if (call.name == "RomTimerClearInterrupt" && call.cycle >= c.entry && (c.exit == 0 || call.cycle < c.exit))
                at = call.cycle;
        clears.push_back(at);
    }
    std::set<uint64_t> want_entries;
    for (uint64_t e : {at1, at2}) {
        // The boundary at which the edge's event runs, in this run (the first one reached at or
        // after the edge), and the time it was reached.
        const auto entry = sb.entry_for(sb.boundary_at(e));
        if (entry.boundary >= sb.times().size()) {
            fail(r, "the trace ends before the edge at cycle {}", e);
            return r;
        }
        const auto applied = sb.times()[entry.boundary];
        r.kind = entry.kind;
        bool inside = false;
        for (size_t i = 1; i < caps.size(); ++i) {
            if (applied > caps[i].entry && applied < caps[i].exit) {
                inside = true;
                if (applied >= clears[i]) {
                    want_entries.insert(caps[i].exit);
                    r.outcome = "second edge during the first handler, after its clear: taken when it returns";
                } else {
                    r.outcome = "second edge during the first handler, before its clear: covered by its read";
                }
            }
        }
        if (!inside) {
            want_entries.insert(applied);
            if (e == at2) {
                // Which pass of the loop the second capture falls in: passes start at the clears.
                const auto& cl = m.clear_cycles();
                const auto n = std::upper_bound(cl.begin(), cl.end(), applied) - cl.begin();
                r.outcome = n == 0   ? "second capture before the loop takes the flag"
                            : n == 1 ? "second capture later in the swept pass"
                            : n == 2 ? "second capture in the pass after"
                                     : fmt::format("second capture {} passes on", n - 1);
            }
        }
    }
    if (m.counts().rereads) r.outcome += "; the count read twice";
    std::set<uint64_t> got_entries;
    for (size_t i = 1; i < caps.size(); ++i) got_entries.insert(caps[i].entry);
    if (got_entries != want_entries || caps.size() - 1 != want_entries.size()) {
        std::string g, w;
        for (auto x : got_entries) g += fmt::format(" {}", x - s0);
        for (auto x : want_entries) w += fmt::format(" {}", x - s0);
        fail(r, "handler entries at{} instead of{}", g, w);
    }
    const uint32_t c2 = static_cast<uint32_t>((at2 - ref.timer_start) & kCountMask);
    if (b.read32(m.last_count_addr()) != c2)
        fail(r, "at rest the count is 0x{:06x}, the last edge's is 0x{:06x}", b.read32(m.last_count_addr()), c2);
    return r;
}

}  // namespace brindle::reliability
