#pragma once
// Watches the hand-over between the capture interrupt and the report loop of the real image on a
// board, and checks it against what the hardware did.
//
// The board knows every edge's tick and every count the timer latched; the monitor follows the
// image through memory hooks on the three shared variables and on the timer's count register, and
// through exception entry and return:
//   - an edge latched by the timer gets the count of its own tick, (tick - start) mod 2^24;
//   - a handler run ("capture") reads the count register, which must hold the latest count latched
//     before the read, and stores, in this order, the interval (count - previous count) mod 2^24, the
//     count and the flag 1; edges closer together than the handler takes them show up as latched
//     counts no handler read (superseded) or as a count read twice (interval 0), never as anything
//     else;
//   - the loop clears the flag, then reads the interval, which must be the one the latest capture
//     stored, and prints floor(interval / ticks per millisecond), with ticks per millisecond from the
//     board's own clock decoder; every printed report is matched against the read that produced it;
//   - the latest interval is read at most one pass of the loop after it arrived, the flag is 1 exactly
//     while a capture is waiting, and nothing but the captured data reaches the shared variables once
//     the timer runs.
// Anything else is recorded as a violation, with the board time and the values involved.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/board.h"

namespace brindle::reliability {

inline constexpr uint32_t kCountMask = 0xFFFFFF;  // the capture counter is 24 bits wide

struct EdgeRecord {
    uint64_t cycle = 0;  // the tick of the rising edge
    uint32_t count = 0;  // what the timer latches at that tick, if it runs
    bool latched = false;
};

struct CaptureRecord {        // one run of the capture handler
    uint64_t entry = 0;       // board time of exception entry
    uint64_t exit = 0;        // board time of exception return (0 while it runs)
    uint32_t stacked_pc = 0;  // where the interrupted code resumes
    uint32_t count = 0;       // the count register as the handler read it
    uint32_t interval = 0;    // (count - previous count) mod 2^24
    int64_t edge = -1;        // index of the latched edge whose count it read (-1: none)
    uint64_t true_ticks = 0;  // tick distance between that edge and the previous capture's edge
};

struct ReadRecord {  // the loop's read of the interval
    uint64_t cycle = 0;
    uint32_t value = 0;
    uint64_t pass = 0;  // number of flag clears by the loop so far
};

struct MonitorCounts {
    uint64_t edges = 0;       // rising edges on PF0
    uint64_t latched = 0;     // of which the timer latched
    uint64_t captures = 0;    // handler runs
    uint64_t superseded = 0;  // latched counts replaced by a later edge before a handler read them
    uint64_t rereads = 0;     // handler runs that read the count the previous run had read
    uint64_t aliased = 0;     // captures whose true interval is a whole turn of the count or more
    uint64_t unreported = 0;  // captures replaced by a later one before the loop read the interval
    uint64_t reads = 0;       // passes of the loop that read an interval
    uint64_t reports = 0;     // reports printed and checked
    uint64_t violations = 0;
};

class HandoverMonitor {
public:
    explicit HandoverMonitor(sim::Board& board);
    ~HandoverMonitor();
    HandoverMonitor(const HandoverMonitor&) = delete;
    HandoverMonitor& operator=(const HandoverMonitor&) = delete;

    // Resets the board (power-on) and forgets everything seen so far.
    void reset();

    // At a moment when the board should be at rest (no edge for a while, the UART drained): every
    // captured interval that was due has been printed, the flag is 0, the shared variables hold the
    // latest capture, the core runs in thread mode outside every terminal handler, the stack has
    // stayed inside its block.
    void check_idle();

    // Brings the record of the latest edge up to date (whether the timer latched it); the callbacks
    // do it themselves, a test calls it before looking at edges().
    void sync();

    // Drops the history (edges, captures, reads, reports) but keeps the counters and the state needed
    // for what comes next; long runs call it now and then. Keeps it, and returns false, while a
    // capture handler runs.
    bool forget_history();

    const std::vector<EdgeRecord>& edges() const { return edges_; }
    const std::vector<CaptureRecord>& captures() const { return captures_; }
    const std::vector<ReadRecord>& reads() const { return reads_; }
    const std::vector<uint32_t>& reports() const { return reports_; }            // printed milliseconds
    const std::vector<uint64_t>& clear_cycles() const { return clear_cycles_; }  // the loop's flag clears
    const std::vector<std::string>& violations() const { return violations_; }
    const MonitorCounts& counts() const { return counts_; }
    bool in_handler() const { return in_handler_; }
    // Lowest stack address written since reset (0xFFFFFFFF: none).
    uint32_t stack_low_water() const { return board_.stack_low_water(); }

    uint32_t flags_addr() const { return flags_; }
    uint32_t interval_addr() const { return interval_; }
    uint32_t last_count_addr() const { return last_; }

    static constexpr uint32_t kStackBase = 0x20000000;  // the stack's 512 bytes end at the variables

private:
    void attach();
    void violation(std::string what);
    void on_pin_edge(uint64_t cycle, bool level);
    void on_exception(uint64_t cycle, unsigned exception, bool enter);
    void on_write(uint32_t addr, unsigned width, uint32_t value);
    void on_interval_read();
    void on_count_read();
    void on_uart_char(uint8_t c);
    void handler_done(uint64_t cycle);
    uint32_t ticks_per_ms() const;
    bool in_thread() const;

    sim::Board& board_;
    uint32_t flags_ = 0, interval_ = 0, last_ = 0;
    sim::Probes::Probe write_probe_, read_probe_, count_probe_;

    // Edges: the one applied last may still be waiting for the timer to take it.
    bool edge_pending_ = false;
    uint64_t captures_before_edge_ = 0;
    int64_t latest_latched_ = -1;  // edge number (counting forgotten ones, see edge_base_)
    uint64_t latest_latched_cycle_ = 0;
    uint32_t latest_latched_count_ = 0;
    uint64_t latched_unread_ = 0;  // latched since the count register was last read
    uint64_t edge_base_ = 0;       // edges forgotten so far

    // The capture handler that is running.
    bool in_handler_ = false;
    bool count_read_ = false;
    uint32_t count_seen_ = 0;
    int64_t count_edge_ = -1;
    uint64_t count_edge_cycle_ = 0;
    struct Store {
        uint32_t addr;
        unsigned width;
        uint32_t value;
    };
    std::vector<Store> handler_stores_;

    // What the firmware was handed, as the hardware defines it.
    uint32_t previous_count_ = 0;       // count of the latest capture (0 before the first)
    uint64_t previous_edge_cycle_ = 0;  // tick of its edge
    bool have_previous_edge_ = false;
    uint32_t latest_interval_ = 0;
    bool any_capture_ = false;
    bool flag_due_ = false;        // a capture since the loop last cleared the flag
    bool waiting_report_ = false;  // a capture whose interval the loop has not read yet
    uint64_t waiting_since_pass_ = 0;
    uint64_t clears_ = 0;  // flag clears by the loop
    uint64_t clears_at_last_read_ = 0;
    bool idle_flagged_ = false;     // the last check at rest found something wrong...
    uint64_t idle_flagged_at_ = 0;  // ...with this many captures taken

    // Reports: the text a read must produce, in order, and the line being received.
    std::deque<std::string> expected_;
    std::string line_;

    std::vector<EdgeRecord> edges_;
    std::vector<CaptureRecord> captures_;
    std::vector<ReadRecord> reads_;
    std::vector<uint32_t> reports_;
    std::vector<uint64_t> clear_cycles_;
    std::vector<std::string> violations_;
    MonitorCounts counts_;
};

// The printed form of a report.
std::string report_text(uint32_t ms);

}  // namespace brindle::reliability
