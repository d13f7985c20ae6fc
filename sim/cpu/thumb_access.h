#pragma once
// Decoding helpers for the instructions the core checks before they run or attributes a fault to:
// floating-point instructions (coprocessors 10 and 11), divides, and the memory a load or store
// reaches given the registers. Pure functions on the code's bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace brindle::sim::thumb {

// A floating-point instruction: a coprocessor encoding (first halfword 111x 11xx) for
// coprocessor 10 or 11.
constexpr bool is_fp(uint16_t hw1, uint16_t hw2) { return (hw1 & 0xEC00) == 0xEC00 && ((hw2 >> 9) & 7) == 5; }
// SDIV or UDIV, and the register holding the divisor.
constexpr bool is_divide(uint16_t hw1, uint16_t hw2) {
    return ((hw1 & 0xFFF0) == 0xFB90 || (hw1 & 0xFFF0) == 0xFBB0) && (hw2 & 0xF0F0) == 0xF0F0;
}
constexpr unsigned divisor_register(uint16_t hw2) { return hw2 & 0xF; }
// MRS of a mask register: F3EF 8dxx with SYSm 16 (PRIMASK), 17 (BASEPRI), 18 (BASEPRI_MAX) or
// 19 (FAULTMASK); its destination register d.
inline constexpr unsigned kSysmPrimask = 16, kSysmFaultmask = 19;
constexpr bool is_mrs_mask(uint16_t hw1, uint16_t hw2) {
    return hw1 == 0xF3EF && (hw2 & 0xF000) == 0x8000 && (hw2 & 0xFF) >= kSysmPrimask && (hw2 & 0xFF) <= kSysmFaultmask;
}
constexpr unsigned mrs_destination(uint16_t hw2) { return (hw2 >> 8) & 0xF; }
// MSR to CONTROL (SYSm 20): F38n 88 14.
constexpr bool is_msr_control(uint16_t hw1, uint16_t hw2) { return (hw1 & 0xFFF0) == 0xF380 && hw2 == 0x8814; }
// WFI, 16-bit (BF30) or 32-bit (F3AF 8003).
constexpr bool is_wfi(uint16_t hw1, uint16_t hw2) { return hw1 == 0xBF30 || (hw1 == 0xF3AF && hw2 == 0x8003); }

struct DataAccess {
    uint32_t addr;   // lowest address touched
    uint32_t bytes;  // bytes touched in all
    uint32_t unit;   // bytes per access (1, 2, 4); what alignment checks look at
    bool write;
};
// The memory the load or store at the start of code reaches with registers r (r[15] is the
// instruction's address); nullopt for other instructions.
std::optional<DataAccess> data_access(std::span<const uint8_t> code, const std::array<uint32_t, 16>& r);

}  // namespace brindle::sim::thumb
