#include "sim/cpu/block_clock.h"

#include <algorithm>

namespace brindle::sim {

void BlockClock::charge_rest(const cycles::Insn& in, uint64_t cycles) {
    // What its block already charged for it: 1 inside an IT block (its failed cost), else its fewest.
    clock_.advance(cycles - (in.governed ? 1 : in.cycles));
    if (in.governed && in.redirect != cycles::Redirect::None) tracker_.ran(in);
}

uint64_t BlockClock::insn_time(uint32_t addr, bool exact) const {
    if (!block_ || exact) return clock_.now();
    uint64_t t = block_base_;
    for (const auto& in : block_->insns) {
        if (in.addr >= addr) break;
        if (&in == &block_->insns.front()) t = uint64_t(int64_t(t) + block_arrive_);
        t += in.cost;
    }
    return t;
}

uint64_t BlockClock::insn_end(uint32_t addr, bool exact) const {
    // Block mode charged what comes after the instruction too: only its own cost counts on from now.
    uint64_t at = clock_.now();
    if (!exact && block_)
        for (const auto& in : block_->insns)
            if (in.addr == addr) at += in.cost;
    return at;
}

void BlockClock::uncount_from(uint32_t addr, bool exact) {
    // Exact mode: a hook stopped the core before an instruction it had already been charged for
    // (the instruction hooks run in the order they were added): it has not run.
    if (exact) {
        if (exact_charged_ && exact_charged_->addr == addr) {
            clock_.take_back(exact_charged_->cycles);
            instructions_ -= std::min(instructions_, exact_charged_->instructions);
            tracker_ = exact_charged_->tracker;
        }
        exact_charged_.reset();
        return;
    }
    // A stop before the instruction at addr: the rest of the current block did not run. Take back
    // what it was charged, and go back to what ran last.
    if (block_ && addr >= block_addr_ && addr < block_addr_ + block_size_) {
        const cycles::Insn* before = nullptr;
        int64_t rest = 0;
        uint64_t not_run = 0;
        for (const auto& in : block_->insns) {
            if (in.addr < addr) {
                before = &in;
                continue;
            }
            rest += in.cost;
            ++not_run;
        }
        if (!before) rest += block_arrive_;
        instructions_ -= std::min(instructions_, not_run);
        clock_.take_back(uint64_t(std::max<int64_t>(rest, 0)));
        if (!before)
            tracker_ = tracker_before_block_;
        else if (before->governed)
            tracker_.forget();
        else
            tracker_.ran(*before);
        block_size_ = addr - block_addr_;
    }
}

uint32_t BlockClock::boundary_due(const cycles::Block& b, uint64_t start, int arrive, uint64_t slice_end) {
    // Exact mode looks at what is due before every instruction (past an IT block: the core takes
    // nothing inside one). An event or the end of the run due inside the block about to run (it
    // starts at `start`) is looked at before the first instruction that starts at or after it.
    // After an instruction with a run-time cost the static times no longer hold: the board looks
    // again from the next instruction on. The first instruction starts with the block (what the
    // branch into it owes is its own).
    uint64_t t = uint64_t(int64_t(start) + arrive + b.insns.front().cost);
    bool moved = b.insns.front().needs_hook();
    for (size_t i = 1; i < b.insns.size(); ++i) {
        const cycles::Insn& in = b.insns[i];
        if (!in.governed && (moved || t >= slice_end)) return in.addr;
        t += in.cost;
        moved = moved || in.needs_hook();
    }
    return 0;
}

uint32_t BlockClock::serve_inside(const cycles::Block& b, uint64_t begin, int arrive, uint64_t end, bool skipped,
                                  const uint64_t& slice_end, KnownRegisters& known,
                                  const std::function<bool()>& serve) {
    // Each event is served ahead, at the start of the instruction exact mode would serve it
    // before, when none of the instructions before that one can see the difference (they move no
    // data but through the stack or from literals, and change no mask), or, in a skipped
    // iteration, none from that one on reads anything. Otherwise the core is stopped there,
    // having run up to it; with none, the block runs on (the iteration stays skipped).
    while (slice_end < end) {
        const uint32_t at = boundary_due(b, begin, arrive, slice_end);
        if (!at) break;  // at the end: looked at there
        uint64_t t = begin;
        bool seen_before = false, read_after = false;
        known.restart();
        for (size_t i = 0; i < b.insns.size(); ++i) {
            const cycles::Insn& in = b.insns[i];
            if (in.addr >= at) {
                read_after = read_after || moves_data(in);
                continue;
            }
            t = uint64_t(int64_t(t) + in.cost + (i == 0 ? arrive : 0));
            const cycles::Effects& e = b.effects[i];
            seen_before = seen_before || in.cls == cycles::Class::StatusReg || in.needs_hook() ||
                          (!skipped && moves_data(in) && !e.stack_or_literal && !known.reaches_memory(in));
            if (!skipped) known.follow(in, e);
        }
        if (t < slice_end) return at;  // after a run-time cost: looked at again from there
        if (skipped ? read_after || (seen_before && !loop_state_known_at(b, at)) : seen_before) return at;
        const Clock::At served{clock_, t};
        if (!serve()) return at;
    }
    return 0;
}

uint64_t BlockClock::stop_inside_skipped(const cycles::Block& b, uint64_t iteration, int arrive, uint32_t at) {
    const uint64_t begin = clock_.now() - iteration;
    uint64_t t = begin;
    size_t k = 0;
    for (; k < b.insns.size() && b.insns[k].addr < at; ++k)
        t = uint64_t(int64_t(t) + b.insns[k].cost + (k == 0 ? arrive : 0));
    const uint64_t back = clock_.now() - t;
    clock_.take_back(back);
    instructions_ -= b.insns.size() - k;
    tracker_.ran(b.insns[k - 1]);
    block_ = nullptr;
    return back;
}

uint64_t BlockClock::self_branch_target(const cycles::Block& b, uint64_t until) {
    // `b .` runs as a block of its own: the first time with whatever the branch into it owes,
    // then each time 1 + P. Whole iterations up to the first block start at or past until.
    uint64_t t = clock_.now();
    if (t >= until) return t;
    const cycles::Insn& in = b.insns.front();
    t += uint64_t(int64_t{b.cycles} + tracker_.arrive(in));
    tracker_.ran(in);
    ++instructions_;
    const uint64_t n = uint64_t(int64_t{b.cycles} + tracker_.arrive(in));
    if (t < until && n) {
        const uint64_t k = (until - t + n - 1) / n;
        t += k * n;
        instructions_ += k;
    }
    return t;
}

void BlockClock::charge_exact(uint32_t addr, const cycles::Insn& in, uint64_t cycles) {
    const uint64_t cycles_before = clock_.now(), instructions_before = instructions_;
    const cycles::Tracker tracker_before = tracker_;
    // Instructions inside an IT block were counted with it, whether their condition passes or not.
    instructions_ += in.cls == cycles::Class::It ? 1u + in.it_count : in.governed ? 0u : 1u;
    // Inside an IT block the IT already charged 1 for it.
    uint64_t c = in.governed ? cycles - 1 : uint64_t(int64_t(cycles) + tracker_.arrive(in));
    // An IT charges each instruction it governs at its failed cost; those that run add the rest.
    if (in.cls == cycles::Class::It) c += in.it_count;
    clock_.advance(c);
    if (!in.governed || in.redirect != cycles::Redirect::None) tracker_.ran(in);
    exact_charged_ =
        ExactCharge{addr, clock_.now() - cycles_before, instructions_ - instructions_before, tracker_before};
}

}  // namespace brindle::sim
