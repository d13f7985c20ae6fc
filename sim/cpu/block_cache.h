#pragma once
// What the board works out once about each translated block of code: its instructions with their
// cycle costs (cpu/cycle_model.h: board time advances by the block's cycles when it runs, with the
// run-time parts settled as it runs) and whether it is pure (stores nothing, changes no system
// state), which idle detection needs. Code does not change unless a debugger or test writes it;
// clear() then forgets everything.
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sim/cpu/core.h"
#include "sim/cpu/cycle_model.h"

namespace brindle::sim {

struct BlockInfo {
    uint32_t insns = 0;
    bool pure = false;
    cycles::Block timing;
    // Addresses of its WFI, WFE, SEV and YIELD instructions: the core sleeps there, sets its event
    // register, or (YIELD, on one core) does nothing, which the emulator does not take for a hint.
    std::vector<uint32_t> hints;
    // Addresses of the accesses that must be aligned whatever CCR says (LDRD/STRD, LDM/STM, the
    // exclusives), and that can be unaligned: the emulator does not check them.
    std::vector<uint32_t> aligned;
    std::vector<uint32_t> control_writes;  // of its MSRs to CONTROL (the core's privilege may change)
    std::vector<uint32_t> mask_reads;      // of its MRSs of the mask registers
    bool hooked_insns = false;             // any of the four: instructions the board hooks
    // The board's hooks are on all of them, and on its instructions with run-time costs: once true,
    // true until clear() (hooks go only with the code they are on), so a block that runs again
    // finds its hooks without looking each address up.
    mutable bool insns_hooked = false;
    mutable bool timing_hooked = false;
    // Its first floating-point instruction: a lazily reserved frame is written before it runs.
    std::optional<uint32_t> first_fp;
    mutable bool fp_hooked = false;  // the board has put its check hook on first_fp
};

class BlockCache {
public:
    explicit BlockCache(const Core& core) : core_(core) {}
    // Asked for every block that runs: a hit in the direct-mapped cache is answered inline. The
    // reference stays valid until clear().
    const BlockInfo& at(uint32_t addr, uint32_t size) {
        Slot& slot = slots_[(addr >> 1) & (slots_.size() - 1)];
        if (slot.key == key_of(addr, size)) return *slot.info;
        return fill(slot, addr, size);
    }
    // The instruction at addr as decoded with the first block seen holding it; a lone decode when
    // no block did (exact mode resuming inside one).
    const cycles::Insn& insn(uint32_t addr);
    void clear();

private:
    static uint64_t key_of(uint32_t addr, uint32_t size) { return (uint64_t{addr} << 16) | size; }
    const Core& core_;
    std::unordered_map<uint64_t, BlockInfo> blocks_;  // node-based: entries never move
    std::unordered_map<uint32_t, const cycles::Insn*> insns_;
    // A small direct-mapped cache in front of the map serves the hot loops.
    struct Slot {
        uint64_t key = ~0ull;
        const BlockInfo* info = nullptr;
    };
    std::array<Slot, 1024> slots_{};
    const BlockInfo& fill(Slot& slot, uint32_t addr, uint32_t size);
};

}  // namespace brindle::sim
