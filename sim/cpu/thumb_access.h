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
// An instruction's first two halfwords, from its bytes as memory holds them (the second is zero
// for a 16-bit instruction read alone).
struct Halfwords {
    uint16_t hw1, hw2;
};
constexpr Halfwords halfwords(const std::array<uint8_t, 4>& code) {
    return {uint16_t(code[0] | code[1] << 8), uint16_t(code[2] | code[3] << 8)};
}
// WFI, 16-bit (BF30) or 32-bit (F3AF 8003); WFE (BF20, F3AF 8002); SEV (BF40, F3AF 8004); YIELD
// (BF10, F3AF 8001).
constexpr bool is_wfi(uint16_t hw1, uint16_t hw2) { return hw1 == 0xBF30 || (hw1 == 0xF3AF && hw2 == 0x8003); }
constexpr bool is_wfe(uint16_t hw1, uint16_t hw2) { return hw1 == 0xBF20 || (hw1 == 0xF3AF && hw2 == 0x8002); }
constexpr bool is_sev(uint16_t hw1, uint16_t hw2) { return hw1 == 0xBF40 || (hw1 == 0xF3AF && hw2 == 0x8004); }
constexpr bool is_yield(uint16_t hw1, uint16_t hw2) { return hw1 == 0xBF10 || (hw1 == 0xF3AF && hw2 == 0x8001); }
// LDREX, STREX and their byte and halfword forms.
constexpr bool is_exclusive(uint16_t hw1, uint16_t hw2) {
    return (hw1 & 0xFFE0) == 0xE840 || ((hw1 & 0xFFE0) == 0xE8C0 && ((hw2 >> 4) & 0xE) == 0x4);
}
constexpr bool is_load_exclusive(uint16_t hw1) { return hw1 & 0x10; }
// Floating-point loads and stores: VLDR/VSTR, and VLDM/VSTM (VPUSH/VPOP among them) incrementing
// after or decrementing before.
constexpr bool is_fp_transfer(uint16_t hw2) { return ((hw2 >> 9) & 7) == 5; }
constexpr bool is_vldr_vstr(uint16_t hw1, uint16_t hw2) { return (hw1 & 0xFF20) == 0xED00 && is_fp_transfer(hw2); }
constexpr bool is_vldm_vstm(uint16_t hw1, uint16_t hw2) {
    const bool p = hw1 & 0x100, u = hw1 & 0x80, w = hw1 & 0x20;
    return (hw1 & 0xFE00) == 0xEC00 && ((!p && u) || (p && !u && w)) && is_fp_transfer(hw2);
}
// An access the architecture requires to be aligned whatever CCR.UNALIGN_TRP says, and whose
// address can be unaligned: LDRD/STRD, LDM/STM, the exclusives and the floating-point loads and
// stores, except where the base is SP (always word-aligned) or the PC (a literal is aligned by its
// encoding).
constexpr bool must_be_aligned(uint16_t hw1, uint16_t hw2) {
    if ((hw1 & 0xF000) == 0xC000) return true;  // 16-bit LDMIA/STMIA
    const unsigned rn = hw1 & 0xF;
    if ((hw1 & 0xFE40) == 0xE840 && (hw1 & 0x0120)) return rn != 13 && rn != 15;  // LDRD/STRD
    if ((hw1 & 0xFFC0) == 0xE880 || (hw1 & 0xFFC0) == 0xE900) return rn != 13;    // LDM/STM
    if (is_vldr_vstr(hw1, hw2) || is_vldm_vstm(hw1, hw2)) return rn != 13 && rn != 15;
    return is_exclusive(hw1, hw2);
}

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
