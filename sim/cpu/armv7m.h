#pragma once
// Facts of the ARMv7-M architecture the board relies on, each stated once: exception numbers and
// the fixed priorities, the exception stack frame, EXC_RETURN values, the program status and
// CONTROL bits, the encodings the board recognises, and how the emulator reports
// exception-causing instructions.
#include <cstdint>

namespace brindle::sim::exc {
// Exception numbers: the index of the handler's word in the vector table, and what IPSR holds
// while the handler runs.
inline constexpr unsigned kReset = 1, kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6,
                          kSvCall = 11, kDebugMonitor = 12, kPendSv = 14, kSysTick = 15;
inline constexpr unsigned kFirstIrq = 16;        // interrupt line n is exception 16 + n
inline constexpr unsigned kMaxExceptions = 512;  // IPSR's nine bits
// Priorities of the exceptions whose priority is fixed; configurable ones reset to 0.
inline constexpr int kPriorityReset = -3, kPriorityNmi = -2, kPriorityHardFault = -1;
// The execution priority of thread mode with nothing active: lower than any exception.
inline constexpr int kPriorityThread = 256;
}  // namespace brindle::sim::exc

namespace brindle::sim::armv7m {

// --- the exception stack frame -----------------------------------------------------------------
// Word offsets in the frame the core pushes on exception entry, lowest address first.
namespace frame {
inline constexpr unsigned kR0 = 0, kR1 = 1, kR2 = 2, kR3 = 3, kR12 = 4, kLr = 5, kPc = 6, kXpsr = 7;
inline constexpr unsigned kS0 = 8;      // s0-s15 follow the basic frame in an extended frame
inline constexpr unsigned kFpscr = 24;  // then FPSCR and one reserved word
inline constexpr unsigned kBasicWords = 8, kExtendedWords = 26;
inline constexpr uint32_t kBasicBytes = 4 * kBasicWords;        // 0x20
inline constexpr uint32_t kExtendedBytes = 4 * kExtendedWords;  // 0x68
inline constexpr uint32_t kAlign = 8;                           // frames start 8-byte aligned
}  // namespace frame

// --- the address map ---------------------------------------------------------------------------
// From here up the system region: never executable, whatever answers there.
inline constexpr uint32_t kSystemRegion = 0xE0000000;

// --- EXC_RETURN --------------------------------------------------------------------------------
namespace exc_return {
inline constexpr uint32_t kHandler = 0xFFFFFFF1;    // back to handler mode, main stack
inline constexpr uint32_t kThreadMsp = 0xFFFFFFF9;  // back to thread mode, main stack
inline constexpr uint32_t kThreadPsp = 0xFFFFFFFD;  // back to thread mode, process stack
inline constexpr uint32_t kFrameBasic = 1u << 4;    // FType: set = basic frame, clear = extended frame
inline constexpr uint32_t kToThread = 1u << 3;      // back to thread mode (else handler mode)
inline constexpr uint32_t kToPsp = 1u << 2;         // in thread mode, onto the process stack
inline constexpr uint32_t kMin = 0xFFFFFFE0;        // a branch to an address at or above this returns
}  // namespace exc_return

// --- program status register -------------------------------------------------------------------
namespace xpsr {
inline constexpr uint32_t kIpsrMask = 0x1FF;      // the exception number being handled
inline constexpr uint32_t kFrameAlign = 1u << 9;  // in a stacked xPSR: the frame was padded by one word
inline constexpr uint32_t kThumb = 1u << 24;      // EPSR.T
// APSR's condition flags: negative, zero, carry.
inline constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29;
}  // namespace xpsr

// --- CONTROL and PRIMASK -----------------------------------------------------------------------
namespace control {
inline constexpr uint32_t kNPriv = 1u << 0, kSpSel = 1u << 1, kFpca = 1u << 2;
}
inline constexpr uint32_t kPrimaskPm = 1u << 0;

// --- FPSCR -------------------------------------------------------------------------------------
namespace fpscr {
// AHP, DN, FZ and RMode: what a new floating-point context takes from FPDSCR.
inline constexpr uint32_t kContextDefaults = 0x07C00000;
}  // namespace fpscr

// --- encodings ---------------------------------------------------------------------------------
inline constexpr uint16_t kSelfBranch = 0xE7FE;  // b . : nothing changes until an exception is taken
inline constexpr uint16_t kBxLr = 0x4770, kNop = 0xBF00, kCpsieI = 0xB662;
inline constexpr uint32_t kClrex = 0x8F2FF3BF;  // CLREX (F3BF 8F2F) as a little-endian word

}  // namespace brindle::sim::armv7m

namespace brindle::sim::emu {
// How the emulator reports the instructions that cause exceptions (its interrupt hook's number).
inline constexpr uint32_t kIntrSvc = 2;            // svc
inline constexpr uint32_t kIntrPrefetchAbort = 3;  // also: a branch to EXC_RETURN translated in thread mode
inline constexpr uint32_t kIntrBkpt = 7;           // bkpt
inline constexpr uint32_t kIntrExceptionExit = 8;  // a branch to EXC_RETURN in handler mode
}  // namespace brindle::sim::emu
