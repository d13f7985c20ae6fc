#include "sim/cpu/block_cache.h"

#include <vector>

#include "sim/cpu/thumb.h"

namespace brindle::sim {

const BlockInfo& BlockCache::fill(Slot& slot, uint32_t addr, uint32_t size) {
    const uint64_t key = key_of(addr, size);
    auto it = blocks_.find(key);
    if (it == blocks_.end()) {
        std::vector<uint8_t> code(size);
        core_.read(addr, code.data(), size);
        it = blocks_.emplace(key, BlockInfo{thumb::count_insns(code), thumb::is_pure(code)}).first;
    }
    slot = {key, it->second};
    return slot.info;
}

void BlockCache::clear() {
    blocks_.clear();
    slots_.fill(Slot{});
}

}  // namespace brindle::sim
