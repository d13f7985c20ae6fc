#pragma once
// What the debugger is told about the core: a Cortex-M4 with the single-precision FPU, described
// as the register features the debugger knows for M-profile cores (general registers and xPSR;
// the FPU as d0-d15 and FPSCR, from which it makes s0-s31 itself; the stack pointers and mask
// registers of the system level), and the numbers the protocol uses for each register.
#include <cstddef>
#include <string_view>

namespace brindle::sim::gdb {

// Register numbers of the protocol (the regnum attributes of the description).
inline constexpr unsigned kRegSp = 13, kRegLr = 14, kRegPc = 15, kRegXpsr = 16;
inline constexpr unsigned kRegD0 = 17;  // d0-d15: 17-32
inline constexpr unsigned kRegFpscr = 33;
inline constexpr unsigned kRegMsp = 34, kRegPsp = 35, kRegPrimask = 36, kRegBasepri = 37, kRegFaultmask = 38,
                          kRegControl = 39;
inline constexpr unsigned kRegCount = 40;

// Bytes of register n in the protocol (4, or 8 for d0-d15); 0 for a number not described.
std::size_t register_bytes(unsigned n);

// The description as served under the name "target.xml".
std::string_view target_xml();

}  // namespace brindle::sim::gdb
