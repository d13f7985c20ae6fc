/*
 * Puts an exception number or a resting core into words: resting_place tries lockup first, then
 * the image's name for the PC, then exception_name for the handler being run, and last the bare
 * address.
 */
#include "sim/run/resting_place.h"

#include <fmt/format.h>

#include "sim/board.h"
#include "sim/cpu/exception_model.h"

namespace brindle::sim {

std::string exception_name(unsigned e) {
    switch (e) {
        case 0: return "thread mode";
        case exc::kReset: return "Reset";
        case exc::kNmi: return "NMI";
        case exc::kHardFault: return "HardFault";
        case exc::kMemManage: return "MemManage";
        case exc::kBusFault: return "BusFault";
        case exc::kUsageFault: return "UsageFault";
        case exc::kSvCall: return "SVCall";
        case exc::kDebugMonitor: return "DebugMonitor";
        case exc::kPendSv: return "PendSV";
        case exc::kSysTick: return "SysTick";
        default: break;
    }
    // The test keeps the unsigned subtraction from wrapping; unnamed numbers below the first IRQ
    // take the plain form.
    if (e >= exc::kFirstIrq) return fmt::format("IRQ {} (exception {})", e - exc::kFirstIrq, e);
    return fmt::format("exception {}", e);
}

std::string resting_place(const Board& board) {
    if (board.parked() == Parked::Lockup) return to_string(Parked::Lockup);
    const uint32_t pc = board.pc() & ~1u;
    const std::string name = board.image().describe(pc);
    // A result equal to the bare address counts as no symbol, so this format has to match
    // describe's digit for digit.
    if (name != fmt::format("0x{:08x}", pc)) return name;
    // No symbol: the exception it serves says what the loop is.
    const unsigned exc = board.exception_unit().current();
    if (exc == 0) return name;
    return fmt::format("the {} handler at 0x{:08x}", exception_name(exc), pc);
}

}  // namespace brindle::sim
