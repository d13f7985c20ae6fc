// A stacking bus fault that can be taken (STKERR): the thread runs on a process stack where
// nothing answers, and an interrupt arrives. The frame cannot be pushed; HardFault (BusFault
// escalated) is entered without one, with the thread's EXC_RETURN, and the interrupt stays
// pending behind it.
#include "corner.h"

HANDLER_WITH_FRAME(HardFault_Handler, hardfault_body)
extern "C" void hardfault_body(uint32_t*, uint32_t exc_return) {
    note(0xFA000003);
    note(R(reg::kCfsr));
    note(R(reg::kHfsr));
    note(exc_return);
    note(R(reg::kIspr));
    note(R(reg::kIabr));
    uint32_t psp;
    asm volatile("mrs %0, psp" : "=r"(psp));
    note(psp);  // moved down by a frame's size, as if it had been pushed
    done();     // the process stack cannot be returned through
}

void corner() {
    enable_irq(7);
    note(0xC0);
    asm volatile("msr psp, %0\n movs r0, #2\n msr control, r0\n isb" ::"r"(0x30000100u) : "r0", "memory");
    // No stack from here: registers only.
    asm volatile("ldr r1, =0xE000E200\n movs r0, #0x80\n str r0, [r1]\n isb\n b .\n .ltorg" ::: "r0", "r1", "memory");
}
