// Start-up of the images: a vector table of the core's exceptions, a reset handler that calls
// main, and handlers that rest where they are. The names are the images' own, not the shipped
// firmware's, so a report that names a handler must have taken the name from the image.
#include "image.h"

extern "C" {
extern uint32_t stack_top[];

__attribute__((naked)) void HardFault_Handler() { asm volatile("b ."); }
__attribute__((naked)) void NMI_Handler() { asm volatile("b ."); }
__attribute__((naked)) void Default_Handler() { asm volatile("b ."); }

void Reset_Handler() {
    main();
    rest();
}

using Vector = void (*)();
__attribute__((section(".vectors"), used)) const Vector vector_table[16] = {
    reinterpret_cast<Vector>(stack_top),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    Default_Handler,  // MemManage, BusFault and UsageFault escalate to HardFault unless enabled
    Default_Handler,
    Default_Handler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    Default_Handler,  // SVCall
    Default_Handler,  // DebugMonitor
    nullptr,
    Default_Handler,  // PendSV
    Default_Handler,  // SysTick
};
}
