// ICSR.VECTACTIVE is IPSR's exception number: that of the handler running, and 0 in thread mode
// even with an exception active. Active in thread mode two ways: SVCall made active through
// SHCSR; and with CCR.NONBASETHRDENA, interrupt 6 (0x40), which preempts interrupt 5 (0x80),
// returns to thread mode with 0xFFFFFFF9 and its frame's IPSR cleared, so the rest of interrupt
// 5's handler runs in thread mode with interrupt 5 still active.
#include "corner.h"

static uint32_t vectactive() { return R(reg::kIcsr) & 0x1FF; }

extern "C" void IRQ6_Handler_body() { note(vectactive()); }
extern "C" __attribute__((naked)) void IRQ6_Handler() {
    asm volatile(
        "push {r0, lr}\n bl IRQ6_Handler_body\n pop {r0, lr}\n"
        "ldr r0, [sp, #28]\n bfc r0, #0, #9\n str r0, [sp, #28]\n"
        "ldr r0, =0xFFFFFFF9\n bx r0\n .pool");
}

extern "C" void IRQ5_Handler() {
    note(vectactive());
    pend_irq(6);
    isb();
    // Thread mode now, interrupt 5 active.
    note(ipsr());
    note(vectactive());
    note(R(reg::kIabr));
    done();
}

void corner() {
    note(vectactive());
    R(reg::kShcsr) = 1u << 7;  // SVCALLACT
    note(R(reg::kShcsr));
    note(vectactive());
    R(reg::kShcsr) = 0;

    R(reg::kCcr) = R(reg::kCcr) | 1;  // NONBASETHRDENA
    set_prio(5, 0x80);
    set_prio(6, 0x40);
    enable_irq(5);
    enable_irq(6);
    pend_irq(5);
    isb();
}
