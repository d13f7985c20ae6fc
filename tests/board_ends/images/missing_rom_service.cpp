// A firmware without main, as small images written close to the hardware are: its reset handler
// does the work and then rests. It calls a ROM service the board does not provide (entry 7 of the
// timer module's table) through the ROM's tables, as every ROM call is made.
#include "image.h"

namespace {
constexpr uint32_t kUnprovidedTimerEntry = 7;
}  // namespace

extern "C" {
extern uint32_t stack_top[];

__attribute__((naked)) void Trap() { asm volatile("b ."); }

[[noreturn]] void Reset_Handler() {
    using Service = uint32_t (*)(uint32_t);
    const uint32_t result = HwCodeAt<Service>(rom::Entry(rom::kTimer, kUnprovidedTimerEntry))(chip::kTimer0);
    asm volatile("" ::"r"(result));  // the result is kept, in a register
    for (;;) asm volatile("");
}

using Vector = void (*)();
__attribute__((section(".vectors"), used)) const Vector vector_table[16] = {
    reinterpret_cast<Vector>(stack_top),
    Reset_Handler,
    Trap,
    Trap,
    Trap,
    Trap,
    Trap,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    Trap,
    Trap,
    nullptr,
    Trap,
    Trap,
};
}
