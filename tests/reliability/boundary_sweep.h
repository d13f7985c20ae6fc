#pragma once
// Captures placed at chosen instruction boundaries of the real image, in exact mode.
//
// "Boundary k" of a stretch of code is the moment just before its k-th instruction runs; the trace
// records, for every boundary, the instruction and the board time (cycles) it was reached at. An
// edge scheduled at that cycle is latched by the timer with the count of that tick, and the board
// takes the interrupt at that same boundary, with two exceptions that come from how the board runs
// the core:
//   - the entry instruction of a ROM service: the board runs the service's effect as part of that
//     instruction, so by the time it could stop the effect has happened; the interrupt is taken one
//     boundary later. (The character output's effect is in the instructions after its entry, which
//     are swept one by one; at bring-up, an edge at the timer start's entry is latched with count 0.)
//   - the instructions of an IT block after its IT instruction: the emulator cannot stop there, so
//     the interrupt is taken at the first boundary after the block (an instruction of the block
//     whose condition fails is skipped and takes no boundary). A real core may take it inside the
//     block. The loop's accesses to the shared variables are never inside an IT block (the
//     sweep checks this), so the capture lands on the same side of each of them either way.
// The sweep checks that every capture is taken exactly where these rules say.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "tests/reliability/handover_monitor.h"

namespace brindle::reliability {

enum class EntryKind { Exact, AfterRomEntry, AfterItBlock };
const char* to_string(EntryKind k);

// One board with its monitor and an instruction trace taken in exact mode.
class SweepBoard {
public:
    explicit SweepBoard(const std::string& elf);
    sim::Board& board() { return *board_; }
    HandoverMonitor& monitor() { return *monitor_; }
    const HandoverMonitor& monitor() const { return *monitor_; }

    // Records the address of every instruction the board announces and the board time of its
    // boundary (for a handler's first instruction: the moment the exception was taken).
    void start_trace(uint64_t origin);
    void stop_trace() { tracing_ = false; }
    const std::vector<uint32_t>& trace() const { return trace_; }
    const std::vector<uint64_t>& times() const { return times_; }
    // The first boundary of the trace reached at or after board time t (the trace's size if none).
    uint64_t boundary_at(uint64_t t) const;
    uint64_t origin() const { return origin_; }

    // Where a capture at boundary k (from the origin) is taken, going by the trace.
    struct Entry {
        uint64_t boundary;
        EntryKind kind;
    };
    Entry entry_for(uint64_t k) const;
    // Number of instructions an IT instruction at addr governs (0 if it is not one).
    unsigned it_length(uint32_t addr) const;
    uint32_t it_end(uint32_t it) const;  // first address after the block an IT instruction governs
    bool rom_entry(uint32_t addr) const;
    std::string where(uint32_t addr) const;

private:
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<HandoverMonitor> monitor_;
    std::vector<uint32_t> trace_;
    std::vector<uint64_t> times_;
    size_t captures_seen_ = 0;
    uint64_t origin_ = 0;
    bool tracing_ = false;
};

// Bring-up, instruction by instruction from reset to the first poll of the flag.
struct BringUpReference {
    uint64_t poll = 0;                  // boundary of the loop's first read of g_bFlags
    uint32_t poll_addr = 0;             // that instruction
    uint64_t timer_start = 0;           // tick at which half A started counting
    uint64_t timer_start_boundary = 0;  // the first boundary reached once it counts
    std::vector<uint32_t> addr;
    std::vector<uint64_t> time;  // board time of each boundary
};
BringUpReference record_bring_up(SweepBoard& sb);

// The swept report pass: the first report after bring-up, of a capture with count kFirstCount.
inline constexpr uint32_t kFirstCount = 5 * 16000 + 1234;  // reports 5, unlike any interval inside the pass
struct PassReference {
    uint64_t start = 0;   // board time at which the loop is about to read the flag it finds set
    uint64_t length = 0;  // boundary of its next read of the flag, after the print (inclusive end)
    uint64_t clear = 0;   // boundary of the loop's store of 0 into the flag
    uint64_t read = 0;    // boundary of its read of g_ui32EdgeCount
    uint64_t timer_start = 0;
    std::vector<uint32_t> addr;  // instruction at each boundary 0..length
    std::vector<uint64_t> time;  // board time of each boundary recorded (0..length and a little on)
    std::vector<bool> polling;   // boundary inside a run of identical polling iterations
    uint64_t polling_count = 0;
};
// Resets the board and brings it to the start of the pass (in normal mode, exact mode on at return).
uint64_t to_pass_start(SweepBoard& sb, const BringUpReference& bring_up);
PassReference record_pass(SweepBoard& sb, const BringUpReference& bring_up);

// What one run found.
struct RunResult {
    std::vector<std::string> failures;
    uint32_t stack_low = 0xFFFFFFFF;
    EntryKind kind = EntryKind::Exact;  // how the (last) capture was taken
    bool latched = false;
    std::string outcome;  // which case of the hand-over the run met
};

// An edge at bring-up boundary k, then an edge at count kBringUpProbe once the loop runs.
inline constexpr uint32_t kBringUpProbe = 3 * 16000 + 100;
RunResult run_bring_up_capture(SweepBoard& sb, const BringUpReference& ref, uint64_t k);

// One capture at boundary k of the pass.
RunResult run_pass_capture(SweepBoard& sb, const BringUpReference& bring_up, const PassReference& ref, uint64_t k);

// A capture at boundary k1 of the pass and another delta cycles later (so the second may
// land inside the first one's handler, later in the pass, or in the next pass).
RunResult run_pass_two_captures(SweepBoard& sb, const BringUpReference& bring_up, const PassReference& ref, uint64_t k1,
                                uint64_t delta);

}  // namespace brindle::reliability
