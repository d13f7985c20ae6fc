/*
 * Walks Thumb code one instruction at a time, taking each length from the first halfword, to count
 * instructions, measure an IT block and look for stores or state changes. The walks must start on
 * an instruction boundary, since a second halfword read as a first would be misjudged.
 */
#include "sim/cpu/thumb.h"

#include <bit>

namespace brindle::sim::thumb {

uint32_t count_insns(std::span<const uint8_t> code) {
    uint32_t n = 0;
    // An instruction cut off by the end still counts, and so does a single odd byte, which
    // halfword reads as 0.
    for (size_t off = 0; off < code.size(); ++n) off += insn_length(halfword(code, off));
    return n;
}

// The lowest set mask bit ends the block: mask 1000 gives 4 - 3 = 1 instruction, mask 0001 gives
// 4. The mask must not be zero, so test is_it first.
unsigned it_count(uint16_t it) { return 4 - static_cast<unsigned>(std::countr_zero(unsigned(it & 0xFu))); }

uint32_t it_block_bytes(std::span<const uint8_t> code) {
    const uint16_t it = halfword(code, 0);
    if (!is_it(it)) return 0;
    uint32_t end = 2;
    // Past the end each missing instruction counts as 2 bytes, so the result can exceed
    // code.size().
    for (unsigned n = it_count(it); n > 0; --n) end += insn_length(halfword(code, end));
    return end;
}

namespace {
bool stores_or_changes_state(uint16_t hw) {
    if (is_thumb32(hw)) {
        // Bit 4 of the first halfword is the load bit in the three load/store groups below.
        const bool load = hw & 0x10;
        if ((hw & 0xFE00) == 0xF800 && !load) return true;  // STR/STRB/STRH (wide)
        if ((hw & 0xFE00) == 0xE800 && !load) return true;  // STM, STRD, STREX
        if ((hw & 0xFE00) == 0xEC00 && !load) return true;  // VSTR, VSTM, VPUSH, MCRR
        if ((hw & 0xFFE0) == 0xF380) return true;           // MSR
        return false;
    }
    const uint16_t top5 = hw >> 11, top7 = hw >> 9;
    if (top7 == 0x28 || top7 == 0x29 || top7 == 0x2A) return true;                  // STR/STRH/STRB (register)
    if (top5 == 0x0C || top5 == 0x0E || top5 == 0x10 || top5 == 0x12) return true;  // STR/STRB/STRH/STR sp (imm)
    if ((hw & 0xFE00) == 0xB400) return true;                                       // PUSH
    if (top5 == 0x18) return true;                                                  // STMIA
    if ((hw & 0xFF00) == 0xDF00 || (hw & 0xFF00) == 0xBE00) return true;            // SVC, BKPT
    if ((hw & 0xFFE8) == 0xB660) return true;                                       // CPS
    return false;
}
}  // namespace

bool is_pure(std::span<const uint8_t> code) {
    for (size_t off = 0; off < code.size();) {
        const uint16_t hw = halfword(code, off);
        if (stores_or_changes_state(hw)) return false;
        off += insn_length(hw);
    }
    return true;
}

}  // namespace brindle::sim::thumb
