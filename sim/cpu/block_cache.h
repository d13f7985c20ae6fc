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
    const BlockInfo& at(uint32_t addr, uint32_t size);
    void clear();

private:
    const Core& core_;
    std::unordered_map<uint64_t, BlockInfo> blocks_;
    // A small direct-mapped cache in front of the map serves the hot loops.
    struct Slot {
        uint64_t key = ~0ull;
        BlockInfo info;
    };
    std::array<Slot, 1024> slots_{};
};

}  // namespace brindle::sim
