#pragma once
// Idle warp: while the core only polls and nothing it could see changes, board time jumps to the
// next scheduled event. A polling loop is one block that runs straight after itself, is pure,
// made no register access with an effect, and entered with exactly the registers of its previous
// iteration: every further iteration until the next event is the same, so skipping them changes
// nothing observable.
#include <array>
#include <cstdint>

#include "sim/cpu/block_cache.h"
#include "sim/cpu/core.h"

namespace brindle::sim {

class IdleWarp {
public:
    explicit IdleWarp(const Core& core) : core_(core) {}

    bool enabled = true;
    uint64_t warped() const { return warped_; }

    // The block at addr is about to run at board time now; the run would stop at slice_end anyway.
    // dirty: the previous iteration made a register access with an effect; iteration: what one more
    // iteration costs (0: its cost is only known as it runs, so it is never skipped). Returns the
    // cycles to skip (whole iterations, up to the first block boundary at or after slice_end), or 0.
    uint64_t skip(uint32_t addr, uint32_t size, const BlockInfo& info, uint64_t iteration, bool dirty, uint64_t now,
                  uint64_t slice_end) {
        if (!repeats(addr, size)) return 0;  // not a loop (the common case, inline)
        return skip_repeated(addr, info, iteration, dirty, now, slice_end);
    }
    // The block is a loop the board knows to spin until the next event (its own ROM code polling
    // a register whose value it has looked at): once it repeats, so that an iteration costs what
    // the branch back to its start charges, skip without any further proof.
    uint64_t skip_known_wait(uint32_t addr, uint32_t size, uint64_t iteration, uint64_t now, uint64_t slice_end) {
        if (!repeats(addr, size)) return 0;
        return whole_iterations(iteration, now, slice_end);
    }
    // The block at addr runs straight after itself (else what was proven about a loop is dropped).
    bool repeats(uint32_t addr, uint32_t size) {
        if (addr == prev_block_ && size == prev_size_) return true;
        regs_valid_ = false;
        not_idle_block_ = kNone;
        return false;
    }
    // Cycles of the last skip that run after all (an event falls inside the last iteration that
    // the core has to be stopped for at an instruction of its own).
    void give_back(uint64_t cycles) { warped_ -= cycles; }
    // Iterations in the cycles last skipped.
    uint64_t last_iterations() const { return last_iterations_; }
    // The block ran.
    void ran(uint32_t addr, uint32_t size) {
        prev_block_ = addr;
        prev_size_ = size;
    }
    // State may have changed under a polling loop (events, exceptions): it has to prove itself
    // idle afresh.
    void forget() {
        prev_block_ = kNone;
        regs_valid_ = false;
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    uint64_t skip_repeated(uint32_t addr, const BlockInfo& info, uint64_t iteration, bool dirty, uint64_t now,
                           uint64_t slice_end);
    uint64_t whole_iterations(uint64_t iteration, uint64_t now, uint64_t slice_end);
    const Core& core_;
    uint64_t warped_ = 0;
    uint64_t last_iterations_ = 0;
    uint32_t prev_block_ = kNone, prev_size_ = 0;
    std::array<uint32_t, 17> regs_{};
    bool regs_valid_ = false;
    uint32_t not_idle_block_ = kNone;  // a loop seen to compute (its registers change)
};

}  // namespace brindle::sim
