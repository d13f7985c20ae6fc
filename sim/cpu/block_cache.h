#pragma once
// What the board works out once about each translated block of code: how many instructions it
// holds (board time advances by that much when it runs) and whether it is pure (stores nothing,
// changes no system state), which idle detection needs. Code does not change unless a debugger or
// test writes it; clear() then forgets everything.
#include <array>
#include <cstdint>
#include <unordered_map>

#include "sim/cpu/core.h"

namespace brindle::sim {

struct BlockInfo {
    uint32_t insns = 0;
    bool pure = false;
};

class BlockCache {
public:
    explicit BlockCache(const Core& core) : core_(core) {}
    // Asked for every block that runs: a hit in the direct-mapped cache is answered inline.
    const BlockInfo& at(uint32_t addr, uint32_t size) {
        Slot& slot = slots_[(addr >> 1) & (slots_.size() - 1)];
        if (slot.key == key_of(addr, size)) return slot.info;
        return fill(slot, addr, size);
    }
    void clear();

private:
    static uint64_t key_of(uint32_t addr, uint32_t size) { return (uint64_t{addr} << 16) | size; }
    const Core& core_;
    std::unordered_map<uint64_t, BlockInfo> blocks_;
    // A small direct-mapped cache in front of the map serves the hot loops.
    struct Slot {
        uint64_t key = ~0ull;
        BlockInfo info;
    };
    std::array<Slot, 1024> slots_{};
    const BlockInfo& fill(Slot& slot, uint32_t addr, uint32_t size);
};

}  // namespace brindle::sim
