// What every small image shares: the vector table (the first six interrupt lines are enough for
// UART0's), reset (zeroes the RAM the image uses, then main) and handlers that park the core for
// every exception an image does not serve (an image defines the ones it serves).
#include <stdint.h>

extern "C" {
extern uint32_t __stack_top, __bss_start, __bss_end;
int main();

__attribute__((naked)) void UnexpectedHandler() { __asm volatile("b ."); }
__attribute__((weak, naked)) void SysTickHandler() { __asm volatile("b ."); }
__attribute__((weak, naked)) void Uart0Handler() { __asm volatile("b ."); }

void ResetHandler() {
    for (uint32_t* p = &__bss_start; p < &__bss_end; ++p) *p = 0;
    main();
    for (;;) {}
}

using Vector = void (*)();
__attribute__((section(".vectors"), used)) const Vector g_vectors[] = {
    reinterpret_cast<Vector>(&__stack_top),
    ResetHandler,
    UnexpectedHandler,  // NMI
    UnexpectedHandler,  // hard fault
    UnexpectedHandler,  // memory management
    UnexpectedHandler,  // bus fault
    UnexpectedHandler,  // usage fault
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    UnexpectedHandler,  // supervisor call
    UnexpectedHandler,  // debug monitor
    nullptr,
    UnexpectedHandler,  // pendable service
    SysTickHandler,     // 15: system tick
    UnexpectedHandler,  // lines 0-4
    UnexpectedHandler,
    UnexpectedHandler,
    UnexpectedHandler,
    UnexpectedHandler,
    Uart0Handler,  // line 5: UART0
};
}
