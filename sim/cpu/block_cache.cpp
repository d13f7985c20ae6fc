/*
 * Supplies a block's record when the direct-mapped slots miss. fill() takes it from blocks_ or
 * decodes the code read from the core, then points the slot at it; insn() looks up single
 * instructions in insns_, which fill() feeds, and falls back on at().
 */
#include "sim/cpu/block_cache.h"

#include <vector>

#include "sim/cpu/thumb.h"
#include "sim/cpu/thumb_access.h"

namespace brindle::sim {

const BlockInfo& BlockCache::fill(Slot& slot, uint32_t addr, uint32_t size) {
    const uint64_t key = key_of(addr, size);
    // A slot miss need not mean a new block: 0x1000 and 0x1800 share slot 0 and evict each other,
    // but both stay in the map.
    auto it = blocks_.find(key);
    if (it == blocks_.end()) {
        std::vector<uint8_t> code(size);
        core_.read(addr, code.data(), size);
        BlockInfo fresh;
        fresh.insns = thumb::count_insns(code);
        fresh.pure = thumb::is_pure(code);
        fresh.timing = cycles::analyse(code, addr);
        it = blocks_.emplace(key, std::move(fresh)).first;
        for (const auto& in : it->second.timing.insns) {
            insns_.try_emplace(in.addr, &in);
            const uint32_t off = in.addr - addr;
            if (off + 2 > size) continue;
            const uint16_t hw1 = uint16_t(code[off] | code[off + 1] << 8);
            // Zero when the block ends after the first halfword, so nothing past the buffer is
            // read.
            const uint16_t hw2 = off + 4 <= size ? uint16_t(code[off + 2] | code[off + 3] << 8) : 0;
            if (thumb::is_wfi(hw1, hw2) || thumb::is_wfe(hw1, hw2) || thumb::is_sev(hw1, hw2) ||
                thumb::is_yield(hw1, hw2))
                it->second.hints.push_back(in.addr);
            if (thumb::must_be_aligned(hw1, hw2)) it->second.aligned.push_back(in.addr);
            if (thumb::is_msr_control(hw1, hw2)) it->second.control_writes.push_back(in.addr);
            if (thumb::is_mrs_mask(hw1, hw2)) it->second.mask_reads.push_back(in.addr);
            // After a 16-bit instruction hw2 belongs to the next one, hence the size test.
            if (in.size == 4 && thumb::is_fp(hw1, hw2) && !it->second.first_fp) it->second.first_fp = in.addr;
        }
        BlockInfo& info = it->second;
        info.hooked_insns =
            !info.hints.empty() || !info.aligned.empty() || !info.control_writes.empty() || !info.mask_reads.empty();
    }
    slot = {key, &it->second};
    return it->second;
}

const cycles::Insn& BlockCache::insn(uint32_t addr) {
    auto it = insns_.find(addr);
    if (it != insns_.end()) return *it->second;
    uint16_t hw = 0;
    core_.read(addr, &hw, 2);
    // The lone decode is cached as a one-instruction block, so the next lookup finds it in insns_.
    return at(addr, thumb::insn_length(hw)).timing.insns.front();
}

// insns_ and slots_ point into blocks_, so all three must be emptied together.
void BlockCache::clear() {
    blocks_.clear();
    insns_.clear();
    slots_.fill(Slot{});
}

}  // namespace brindle::sim
