// A handler entered by tail-chaining is preempted like any other: interrupts 0 and 1 (same
// priority) pend together; 0 is taken, 1 tail-chains from its return, and 1 pends 2 (higher
// priority), which preempts it with a frame of its own on the main stack (EXC_RETURN
// 0xFFFFFFF1) while 1 stays active. Then the same once more with 2 pended by a store that is the
// tail-chained handler's first instructions.
#include "corner.h"

HANDLER_WITH_FRAME(IRQ0_Handler, irq0_body)
extern "C" void irq0_body(uint32_t*, uint32_t exc_return) {
    mark_entry();
    note(exc_return);
    mark_exit();
}

HANDLER_WITH_FRAME(IRQ1_Handler, irq1_body)
extern "C" void irq1_body(uint32_t*, uint32_t exc_return) {
    mark_entry();
    note(exc_return);         // 0xFFFFFFF9: the tail-chain keeps the thread's frame
    pend_irq(2);              // preempts at once
    note(R(reg::kIabr) & 7);  // 2 has returned: 1 alone is active
    mark_exit();
}

HANDLER_WITH_FRAME(IRQ2_Handler, irq2_body)
extern "C" void irq2_body(uint32_t*, uint32_t exc_return) {
    mark_entry();
    note(exc_return);         // 0xFFFFFFF1: preempted a handler
    note(R(reg::kIabr) & 7);  // 1 and 2 active
    mark_exit();
}

// Interrupt 3 pends interrupt 2 before anything else.
extern "C" __attribute__((naked)) void IRQ3_Handler() {
    asm volatile(
        "ldr r0, =0xE000E200\n movs r1, #4\n str r1, [r0]\n"  // ISPR0: interrupt 2
        "push {r4, lr}\n mov r4, lr\n"
        "mrs r0, ipsr\n orr r0, r0, #0xE0000000\n bl note\n"
        "mov r0, r4\n bl note\n"
        "ldr r0, =0xE000E300\n ldr r0, [r0]\n and r0, r0, #0xF\n bl note\n"  // IABR0: 3 alone
        "mrs r0, ipsr\n orr r0, r0, #0xEF000000\n bl note\n"
        "pop {r4, pc}\n .ltorg\n");
}

void corner() {
    for (unsigned n = 0; n < 4; ++n) {
        set_prio(n, n == 2 ? 0x40 : 0x80);
        enable_irq(n);
    }
    R(reg::kIspr) = 0x3;  // 0 and 1 at once
    dsb();
    isb();
    note(0xD1);
    R(reg::kIspr) = 0x9;  // 0 and 3 at once: 3 tail-chains and pends 2 first thing
    dsb();
    isb();
    note(0xD2);
}
