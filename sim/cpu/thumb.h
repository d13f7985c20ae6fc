#pragma once
// Decoding helpers for Thumb code as the board needs it, pure functions on the code's bytes
// (little-endian halfwords): instruction lengths, the reach of an IT block, and whether a block
// can change anything but registers.
#include <cstdint>
#include <span>

namespace brindle::sim::thumb {

// The first halfword of a 32-bit instruction has 0b11101, 0b11110 or 0b11111 in its top five bits.
constexpr bool is_thumb32(uint16_t first) { return (first >> 11) >= 0x1D; }
constexpr uint32_t insn_length(uint16_t first) { return is_thumb32(first) ? 4 : 2; }

// The halfword at byte offset off (0 past the end).
constexpr uint16_t halfword(std::span<const uint8_t> code, size_t off) {
    return off + 1 < code.size() ? uint16_t(code[off] | (code[off + 1] << 8)) : 0;
}

// Number of instructions that start in the first `size` bytes of code.
uint32_t count_insns(std::span<const uint8_t> code);

// An IT instruction (mask not zero; a zero mask is a hint such as nop).
constexpr bool is_it(uint16_t hw) { return (hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0; }
// How many instructions an IT governs (1 to 4).
unsigned it_count(uint16_t it);
// Bytes from the IT instruction at code[0] to the end of the last instruction it governs; 0 when
// code does not start with an IT. Code shorter than the block is read as far as it goes.
uint32_t it_block_bytes(std::span<const uint8_t> code);

// A block that stores nothing and changes no system state (no stores, pushes, MSR, CPS, SVC or
// BKPT): run again with the same registers and memory it does exactly the same thing.
bool is_pure(std::span<const uint8_t> code);

// Encoders for the few 16-bit instructions the board's own ROM code is made of (low registers).
namespace encode {
constexpr uint16_t ldr_imm(unsigned rt, unsigned rn, uint32_t offset) {  // ldr rt, [rn, #offset]
    return uint16_t(0x6800 | ((offset / 4) << 6) | (rn << 3) | rt);
}
constexpr uint16_t str_imm(unsigned rt, unsigned rn, uint32_t offset) {  // str rt, [rn, #offset]
    return uint16_t(0x6000 | ((offset / 4) << 6) | (rn << 3) | rt);
}
constexpr uint16_t lsls_imm(unsigned rd, unsigned rm, unsigned shift) {  // lsls rd, rm, #shift
    return uint16_t((shift << 6) | (rm << 3) | rd);
}
// Branches from the instruction at `from` to `to` (the offset counts from from + 4).
constexpr uint16_t bmi(uint32_t from, uint32_t to) {
    return uint16_t(0xD400 | (((int32_t(to) - int32_t(from + 4)) / 2) & 0xFF));
}
constexpr uint16_t b(uint32_t from, uint32_t to) {
    return uint16_t(0xE000 | (((int32_t(to) - int32_t(from + 4)) / 2) & 0x7FF));
}
}  // namespace encode

}  // namespace brindle::sim::thumb
