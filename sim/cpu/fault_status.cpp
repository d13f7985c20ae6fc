/*
 * Keeps the named CFSR and HFSR bits in two constant tables and turns a register value into text
 * by walking one of them. A caller takes a table from cfsr_bits() or hfsr_bits() and passes it to
 * describe_bits() with the value of the same register. Nothing ties the two arguments together, so
 * a mismatched pair gives the wrong names.
 */
#include "sim/cpu/fault_status.h"

#include <array>

namespace brindle::sim {
namespace {

// Masks are positions in the full 32-bit CFSR, so a UFSR halfword must be shifted up by 16 before
// it is looked up here. Row order is also the order of the entries in the text.
constexpr std::array kCfsr = {
    FaultBit{cfsr::kIaccviol, "IACCVIOL", "an instruction fetch from a location that does not allow execution"},
    FaultBit{cfsr::kDaccviol, "DACCVIOL", "a data access the memory map does not allow"},
    FaultBit{cfsr::kMunstkerr, "MUNSTKERR", "a memory-management fault while unstacking an exception frame"},
    FaultBit{cfsr::kMstkerr, "MSTKERR", "a memory-management fault while stacking an exception frame"},
    FaultBit{cfsr::kMlsperr, "MLSPERR", "a memory-management fault during lazy floating-point state preservation"},
    FaultBit{cfsr::kMmarvalid, "MMARVALID", "MMFAR holds the faulting address"},
    FaultBit{cfsr::kIbuserr, "IBUSERR", "a bus error on an instruction fetch"},
    FaultBit{cfsr::kPreciserr, "PRECISERR", "a precise data bus error"},
    FaultBit{cfsr::kImpreciserr, "IMPRECISERR", "an imprecise data bus error"},
    FaultBit{cfsr::kUnstkerr, "UNSTKERR", "a bus error while unstacking an exception frame"},
    FaultBit{cfsr::kStkerr, "STKERR", "a bus error while stacking an exception frame"},
    FaultBit{cfsr::kLsperr, "LSPERR", "a bus error during lazy floating-point state preservation"},
    FaultBit{cfsr::kBfarvalid, "BFARVALID", "BFAR holds the faulting address"},
    FaultBit{cfsr::kUndefinstr, "UNDEFINSTR", "an undefined instruction"},
    FaultBit{cfsr::kInvstate, "INVSTATE", "an instruction executed with the Thumb bit clear"},
    FaultBit{cfsr::kInvpc, "INVPC", "an invalid exception return"},
    FaultBit{cfsr::kNocp, "NOCP", "a floating-point instruction without coprocessor access (CPACR)"},
    FaultBit{cfsr::kUnaligned, "UNALIGNED", "an unaligned access while unaligned trapping is on"},
    FaultBit{cfsr::kDivbyzero, "DIVBYZERO", "a division by zero while divide-by-zero trapping is on"},
};

constexpr std::array kHfsr = {
    FaultBit{hfsr::kVecttbl, "VECTTBL", "a bus error reading the vector table"},
    FaultBit{hfsr::kForced, "FORCED", "a configurable fault escalated to a hard fault"},
    FaultBit{hfsr::kDebugevt, "DEBUGEVT", "a debug event with the debugger off"},
};

}  // namespace

std::span<const FaultBit> cfsr_bits() { return kCfsr; }
std::span<const FaultBit> hfsr_bits() { return kHfsr; }

// Bits without a row are passed over, so a value made up only of such bits also gives "none".
std::string describe_bits(std::span<const FaultBit> table, uint32_t value) {
    std::string s;
    for (const FaultBit& b : table) {
        // With the CFSR table and 0x8200, 0x200 matches PRECISERR and 0x8000 matches BFARVALID,
        // which gives two entries joined by a comma.
        if (!(value & b.mask)) continue;
        if (!s.empty()) s += ", ";
        s += b.name;
        s += " (";
        s += b.words;
        s += ")";
    }
    return s.empty() ? "none" : s;
}

}  // namespace brindle::sim
