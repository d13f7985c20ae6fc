#pragma once
// Charging board time to code as it runs (cpu/cycle_model.h gives the costs). Block mode charges a
// block whole when it starts: its instructions' static costs and what the last instruction before
// it owes (a refill, or a load pipelined behind it); divides and the instructions of IT blocks
// that cost more when they run add the rest from hooks of their own. Exact mode charges each
// instruction as it is about to run. Both come to the same cycles for the same run. When the core
// is stopped before an instruction it was already charged for, the charge is taken back, and
// where a stop or an access falls inside a block charged whole, its instruction's own time is
// worked out from the block's costs.
//
// The board's clock is kept here, in the object the block hook charges, so that the loop fast
// path reaches it without a pointer of its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "sim/cpu/block_reach.h"
#include "sim/cpu/clock.h"
#include "sim/cpu/cycle_model.h"

namespace brindle::sim {

class BlockClock {
public:
    // A loop of one block seen to run straight after itself: what each further iteration costs.
    struct Repeat {
        uint32_t addr = ~0u, size = 0;
        uint32_t last = ~0u;  // its last instruction, which the tracker must show as the one before
        uint64_t cycles = 0;
        uint64_t insns = 0;
    };

    Clock& clock() { return clock_; }
    const Clock& clock() const { return clock_; }
    uint64_t now() const { return clock_.now(); }
    uint64_t instructions() const { return instructions_; }

    // Out of reset: nothing carries over from the code that ran; counted instructions start again
    // from 0 unless `keep_count` (a system reset, around which board time goes on too).
    void reset(bool keep_count) {
        if (!keep_count) instructions_ = 0;
        forget_code();
    }
    // The code changed (or a reset): no current block, nothing owed by the last instruction.
    void forget_code() {
        tracker_.forget();
        block_ = nullptr;
    }
    // Nothing carries over from the last instruction (exception entry and return, a call).
    void forget_last() { tracker_.forget(); }

    // --- block mode ------------------------------------------------------------------------------
    // What execution continuing at insn owes the instruction before.
    int arrive(const cycles::Insn& insn) const { return tracker_.arrive(insn); }
    // The instruction that ran last is the one at addr (and nothing since broke the pipeline's
    // account of it): a loop whose last instruction it is runs again as its last iteration left it.
    bool last_ran(uint32_t addr) const { return tracker_.has_last() && tracker_.last().addr == addr; }
    // Charges one further iteration of the loop `r`, entered again from its own end.
    void charge_repeat(const Repeat& r, uint32_t size) {
        block_base_ = clock_.now();
        if (!tracker_before_block_.has_last() || tracker_before_block_.last().addr != r.last)
            tracker_before_block_ = tracker_;
        clock_.advance(r.cycles);
        instructions_ += r.insns;
        block_size_ = size;
        access_cursor_ = 0;
    }
    // The block at addr is the one that ran last, entered again from its own end.
    bool reenters(const cycles::Block& b, uint32_t addr, uint32_t size) const {
        return block_ == &b && addr == block_addr_ && size == block_size_ && last_ran(b.insns.back().addr);
    }
    // Charges the block starting now, entered owing `arrive`.
    void charge_block(const cycles::Block& b, uint32_t addr, uint32_t size, int arrive) {
        block_base_ = clock_.now();
        tracker_before_block_ = tracker_;
        block_arrive_ = arrive;
        clock_.advance(uint64_t(int64_t{b.cycles} + block_arrive_));
        instructions_ += b.insns.size();
        const cycles::Insn& last = b.insns.back();
        if (last.governed)
            tracker_.forget();  // its hook records it if it runs and branches
        else
            tracker_.ran(last);
        block_ = &b;
        block_addr_ = addr;
        block_size_ = size;
        access_cursor_ = 0;
    }
    // Exact mode enters a block at addr: it is charged instruction by instruction.
    void enter_exact_block(uint32_t addr) {
        block_addr_ = addr;
        block_size_ = 0;
        block_ = nullptr;
    }
    // Instructions idle warp skipped, or gave back.
    void count(uint64_t n) { instructions_ += n; }
    void uncount(uint64_t n) { instructions_ -= n; }
    // An instruction with a run-time cost ran: what its block did not charge for it (`cycles`: what
    // it cost this time).
    void charge_rest(const cycles::Insn& in, uint64_t cycles);

    // The block being charged (null in exact mode, before any block, and after a stop inside one),
    // where it starts, and how much of it runs (up to a stop inside it).
    const cycles::Block* block() const { return block_; }
    uint32_t block_addr() const { return block_addr_; }
    uint32_t block_size() const { return block_size_; }
    // Board time when the current block started; before any block (and in exact mode), now.
    uint64_t block_started(bool exact) const { return exact || !block_ ? clock_.now() : block_base_; }
    // When the instruction at addr of the current block starts.
    uint64_t insn_time(uint32_t addr, bool exact) const;
    // When the instruction at addr of the current block ends (now, outside one).
    uint64_t insn_end(uint32_t addr, bool exact) const;

    // Peripheral accesses along the current block, in order: the first instruction that may have
    // made the next one, and the time of an access by instruction i of the block (what the
    // instructions after it were charged ahead comes off); `more`: i goes on accessing data
    // beyond this access (a multiple, or a doubleword).
    size_t access_cursor() const { return access_cursor_; }
    uint64_t access_by(size_t i, bool more) {
        const auto& insns = block_->insns;
        access_cursor_ = more ? i : i + 1;
        // What the block's instructions after this one were charged ahead, dynamic parts aside.
        uint64_t ahead = 0;
        for (size_t k = i + 1; k < insns.size(); ++k) ahead += insns[k].cost;
        const uint64_t now = clock_.now();
        return now - std::min(now, ahead);
    }

    // The core is stopped before the instruction at addr: take back what it and the rest of its
    // block were charged, and go back to what ran before it.
    void uncount_from(uint32_t addr, bool exact);

    // The first instruction of b (starting at `start`) before which exact mode would look at what
    // is due at slice_end; 0: the block's end is the first boundary to look at.
    static uint32_t boundary_due(const cycles::Block& b, uint64_t start, int arrive, uint64_t slice_end);
    // Events due inside b, about to run from `begin` up to `end` (or inside an iteration of a
    // polling loop that idle warp skipped), served ahead of it where the instructions before can
    // see no difference: `serve` serves what is due at the clock's time and says whether the
    // block may run on. Returns the instruction the core has to be stopped at (0: none).
    uint32_t serve_inside(const cycles::Block& b, uint64_t begin, int arrive, uint64_t end, bool skipped,
                          const uint64_t& slice_end, KnownRegisters& known, const std::function<bool()>& serve);
    // Idle warp skipped the iteration ending now, of `iteration` cycles; the core is put at `at`
    // inside it as if it had run up to there. Returns the cycles given back.
    uint64_t stop_inside_skipped(const cycles::Block& b, uint64_t iteration, int arrive, uint32_t at);
    // A branch to itself (`b .`, the block b) runs until `until`: the board time of the iteration
    // at which the board would have stopped, with the iterations counted.
    uint64_t self_branch_target(const cycles::Block& b, uint64_t until);

    // --- exact mode ------------------------------------------------------------------------------
    // Charges the instruction about to run (`cycles`: what it costs this time, its data-dependent
    // part included), remembering the charge so that a stop before it can take it back.
    void charge_exact(uint32_t addr, const cycles::Insn& in, uint64_t cycles);

private:
    Clock clock_;
    uint64_t instructions_ = 0;
    cycles::Tracker tracker_;               // the last instruction that ran
    cycles::Tracker tracker_before_block_;  // and before the current block
    const cycles::Block* block_ = nullptr;
    uint32_t block_addr_ = 0, block_size_ = 0;
    uint64_t block_base_ = 0;   // board time when the current block started
    int block_arrive_ = 0;      // what its start cost (a refill owed, or a pipelined load)
    size_t access_cursor_ = 0;  // the instruction of the block that made the last access
    // Exact mode: the last instruction charged, what it was charged, and the tracker before it.
    struct ExactCharge {
        uint32_t addr;
        uint64_t cycles, instructions;
        cycles::Tracker tracker;
    };
    std::optional<ExactCharge> exact_charged_;
};

}  // namespace brindle::sim
