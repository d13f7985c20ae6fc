#pragma once
// The fault status registers of an ARMv7-M core (CFSR = MMFSR | BFSR << 8 | UFSR << 16, HFSR, DFSR,
// and the two fault address registers), their bits by name, and the same bits in words for people
// reading a run's summary.
#include <cstdint>
#include <span>
#include <string>

namespace brindle::sim {

namespace cfsr {
// MemManage fault status (bits 7:0)
inline constexpr uint32_t kIaccviol = 1u << 0, kDaccviol = 1u << 1, kMunstkerr = 1u << 3, kMstkerr = 1u << 4,
                          kMlsperr = 1u << 5, kMmarvalid = 1u << 7;
// BusFault status (bits 15:8)
inline constexpr uint32_t kIbuserr = 1u << 8, kPreciserr = 1u << 9, kImpreciserr = 1u << 10, kUnstkerr = 1u << 11,
                          kStkerr = 1u << 12, kLsperr = 1u << 13, kBfarvalid = 1u << 15;
// UsageFault status (bits 31:16)
inline constexpr uint32_t kUndefinstr = 1u << 16, kInvstate = 1u << 17, kInvpc = 1u << 18, kNocp = 1u << 19,
                          kUnaligned = 1u << 24, kDivbyzero = 1u << 25;
inline constexpr uint32_t kMmfsrMask = 0x000000BB, kBfsrMask = 0x0000BF00, kUfsrMask = 0x030F0000;
inline constexpr uint32_t kWritable = kMmfsrMask | kBfsrMask | kUfsrMask;  // all write-one-to-clear
}  // namespace cfsr

namespace hfsr {
inline constexpr uint32_t kVecttbl = 1u << 1, kForced = 1u << 30, kDebugevt = 1u << 31;
inline constexpr uint32_t kWritable = kVecttbl | kForced | kDebugevt;
}  // namespace hfsr

namespace dfsr {
inline constexpr uint32_t kHalted = 1u << 0, kBkpt = 1u << 1, kDwttrap = 1u << 2, kVcatch = 1u << 3,
                          kExternal = 1u << 4;
inline constexpr uint32_t kWritable = 0x1F;
}  // namespace dfsr

struct FaultStatus {
    uint32_t cfsr = 0, hfsr = 0, dfsr = 0, mmfar = 0, bfar = 0;
};

// One status bit: its register's name for it, and what it means.
struct FaultBit {
    uint32_t mask;
    const char* name;
    const char* words;
};
std::span<const FaultBit> cfsr_bits();
std::span<const FaultBit> hfsr_bits();

// "PRECISERR (a precise data bus error), BFARVALID (...)": the set bits in words; "none" when clear.
std::string describe_bits(std::span<const FaultBit> table, uint32_t value);

}  // namespace brindle::sim
