/*
 * Decodes the block instruction by instruction against one register snapshot, in which only r[15]
 * moves.
 */
#include "sim/cpu/fault_locator.h"

#include "sim/cpu/thumb.h"
#include "sim/cpu/thumb_access.h"

namespace brindle::sim {

std::optional<uint32_t> locate_data_fault(uint32_t start, uint32_t end, std::array<uint32_t, 16> r,
                                          const DataFault& fault, const CodeReader& read) {
    std::array<uint8_t, 4> code{};
    for (uint32_t pc = start; pc < end && read(pc, code);) {
        r[15] = pc;
        // The upper bound is exclusive: four bytes at 0x1000 cover 0x1003, not 0x1004.
        if (auto a = thumb::data_access(code, r);
            a && a->write == fault.write && fault.addr >= a->addr && fault.addr < a->addr + a->bytes)
            return pc;
        pc += thumb::insn_length(uint16_t(code[0] | code[1] << 8));
    }
    // Also reached when read fails before end.
    return std::nullopt;
}

}  // namespace brindle::sim
