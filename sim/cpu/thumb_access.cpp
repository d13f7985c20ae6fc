#include "sim/cpu/thumb_access.h"

#include <bit>

#include "sim/cpu/thumb.h"

namespace brindle::sim::thumb {
namespace {

std::optional<DataAccess> narrow(uint16_t hw, const std::array<uint32_t, 16>& r) {
    const unsigned rn = (hw >> 3) & 7, rm = (hw >> 6) & 7, imm5 = (hw >> 6) & 0x1F;
    switch (hw >> 11) {
        // The literal base is the instruction's address plus 4, rounded down to a word: at 0x102
        // it is 0x104.
        case 0x09: return DataAccess{((r[15] + 4) & ~3u) + (hw & 0xFF) * 4, 4, 4, false};  // LDR (literal)
        case 0x0C: return DataAccess{r[rn] + imm5 * 4, 4, 4, true};                        // STR (immediate)
        case 0x0D: return DataAccess{r[rn] + imm5 * 4, 4, 4, false};                       // LDR (immediate)
        case 0x0E: return DataAccess{r[rn] + imm5, 1, 1, true};                            // STRB
        case 0x0F: return DataAccess{r[rn] + imm5, 1, 1, false};                           // LDRB
        case 0x10: return DataAccess{r[rn] + imm5 * 2, 2, 2, true};                        // STRH
        case 0x11: return DataAccess{r[rn] + imm5 * 2, 2, 2, false};                       // LDRH
        case 0x12: return DataAccess{r[13] + (hw & 0xFF) * 4, 4, 4, true};                 // STR (SP-relative)
        case 0x13: return DataAccess{r[13] + (hw & 0xFF) * 4, 4, 4, false};                // LDR (SP-relative)
        case 0x18:
        case 0x19: {  // STMIA / LDMIA
            // One word moves for each bit set in the register list.
            const uint32_t n = std::popcount(unsigned(hw & 0xFF));
            return DataAccess{r[(hw >> 8) & 7], 4 * n, 4, !(hw & 0x0800)};
        }
        default: break;
    }
    if ((hw >> 12) == 0x5) {  // register offset: STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
        static constexpr uint8_t kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned op = (hw >> 9) & 7;
        // The first three entries of kSize are the stores; the other five are loads.
        return DataAccess{r[rn] + r[rm], kSize[op], kSize[op], op < 3};
    }
    if ((hw & 0xF600) == 0xB400) {  // PUSH / POP
        const bool pop = hw & 0x0800;
        // Bit 8 adds LR to a push or PC to a pop. PUSH {r4-r7, lr} moves 5 words, so it starts at
        // SP - 20 and covers 20 bytes; a pop starts at SP itself.
        const uint32_t n = std::popcount(unsigned(hw & 0xFF)) + ((hw & 0x100) ? 1 : 0);
        return DataAccess{pop ? r[13] : r[13] - 4 * n, 4 * n, 4, !pop};
    }
    return std::nullopt;
}

std::optional<DataAccess> wide(uint16_t hw1, uint16_t hw2, const std::array<uint32_t, 16>& r) {
    const unsigned rn = hw1 & 0xF;
    const uint32_t base = rn == 15 ? ((r[15] + 4) & ~3u) : r[rn];
    if ((hw1 & 0xFE00) == 0xF800 && (hw1 & 0x60) != 0x60) {  // LDR/STR byte, halfword, word
        const uint32_t unit = 1u << ((hw1 >> 5) & 3);
        const bool write = !(hw1 & 0x10);
        if (write && (hw1 & 0x100)) return std::nullopt;  // no signed stores: not a store
        if (hw1 & 0x80 || rn == 15) {                     // imm12, or literal
            const uint32_t imm = hw2 & 0xFFF;
            const bool up = rn != 15 || (hw1 & 0x80);
            return DataAccess{up ? base + imm : base - imm, unit, unit, write};
        }
        if (hw2 & 0x800) {  // imm8: pre/post-indexed, offset, unprivileged
            const uint32_t imm = hw2 & 0xFF;
            const uint32_t offset_addr = (hw2 & 0x200) ? base + imm : base - imm;
            return DataAccess{(hw2 & 0x400) ? offset_addr : base, unit, unit, write};
        }
        if ((hw2 & 0xFC0) == 0) return DataAccess{base + (r[hw2 & 0xF] << ((hw2 >> 4) & 3)), unit, unit, write};
        return std::nullopt;
    }
    if (is_vldr_vstr(hw1, hw2)) {  // imm8 words either side of the base; a double is two words
        const uint32_t imm = (hw2 & 0xFF) * 4;
        return DataAccess{(hw1 & 0x80) ? base + imm : base - imm, (hw2 & 0x100) ? 8u : 4u, 4, !(hw1 & 0x10)};
    }
    if (is_vldm_vstm(hw1, hw2)) {  // imm8 words, from the base up or ending below it
        const uint32_t bytes = (hw2 & 0xFF) * 4;
        return DataAccess{(hw1 & 0x100) ? base - bytes : base, bytes, 4, !(hw1 & 0x10)};
    }
    if ((hw1 & 0xFFE0) == 0xE840)  // LDREX/STREX: imm8 words above the base
        return DataAccess{base + (hw2 & 0xFF) * 4, 4, 4, !(hw1 & 0x10)};
    if (is_exclusive(hw1, hw2)) {  // the byte and halfword forms
        const uint32_t unit = (hw2 & 0x10) ? 2 : 1;
        return DataAccess{base, unit, unit, !(hw1 & 0x10)};
    }
    if ((hw1 & 0xFE40) == 0xE840 && (hw1 & 0x0120)) {  // LDRD/STRD (immediate); P or W set
        const uint32_t imm = (hw2 & 0xFF) * 4;
        const uint32_t offset_addr = (hw1 & 0x80) ? base + imm : base - imm;
        return DataAccess{(hw1 & 0x100) ? offset_addr : base, 8, 8, !(hw1 & 0x10)};
    }
    if ((hw1 & 0xFFC0) == 0xE880 || (hw1 & 0xFFC0) == 0xE900) {  // LDM/STM increment after, decrement before
        const uint32_t n = std::popcount(unsigned(hw2));
        const bool db = (hw1 & 0xFFC0) == 0xE900;
        return DataAccess{db ? base - 4 * n : base, 4 * n, 4, !(hw1 & 0x10)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<DataAccess> data_access(std::span<const uint8_t> code, const std::array<uint32_t, 16>& r) {
    const uint16_t hw1 = halfword(code, 0);
    if (!is_thumb32(hw1)) return narrow(hw1, r);
    // A 32-bit instruction needs all four bytes in code, because halfword gives 0 past the end and
    // wide would decode that 0 as real fields.
    return wide(hw1, halfword(code, 2), r);
}

}  // namespace brindle::sim::thumb
