// The configuration and control register's stack and nesting bits, and the ISB that makes a
// register write take effect.
// 1. A pending bit set through ISPR is taken by the ISB after the write at the latest: the
//    handler logs the address it returns to.
// 2. CCR.STKALIGN: set (the reset value), a frame pushed from a stack pointer of 8n+4 is aligned
//    down to 8 with xPSR bit 9 set; clear, it lands right below the stack pointer, bit 9 clear.
//    Logged: the bytes between the stack pointer and the frame, then the stacked bit 9.
// 3. CCR.NONBASETHRDENA: a return to thread mode while another exception is still active is an
//    invalid return (INVPC) when clear. When set, the return is allowed; the frame's IPSR is
//    restored with it, and a thread-mode return whose frame holds an exception number completes
//    and then raises INVPC from thread mode (a new frame, EXC_RETURN 0xFFFFFFF9). With the
//    frame's IPSR cleared the core runs in thread mode with the exception still active.
//    Interrupt 6 (0x40) preempts interrupt 5 (0x80) and returns with 0xFFFFFFF9.
#include "corner.h"

extern "C" {
volatile uint32_t step = 0;
uint32_t sp_before = 0;
}

HANDLER_WITH_FRAME(IRQ4_Handler, irq4_body)
extern "C" void irq4_body(uint32_t* frame, uint32_t) {
    if (step == 1) {
        // Taken after the store that pended it, by the ISB at the latest: the return address is the
        // ISB itself or the instruction after it (an implementation may take it either way).
        extern char at_isb[], after_isb[];
        note(frame[6] == reinterpret_cast<uint32_t>(at_isb) || frame[6] == reinterpret_cast<uint32_t>(after_isb));
    } else {
        note(sp_before - reinterpret_cast<uint32_t>(frame));
        note((frame[7] >> 9) & 1);
    }
}

// Interrupt 6 returns to thread mode whatever it interrupted; at step 5 it first clears the IPSR
// in its frame.
extern "C" __attribute__((naked)) void IRQ6_Handler() {
    asm volatile(
        "ldr r0, =step\n ldr r0, [r0]\n cmp r0, #5\n bne 1f\n"
        "ldr r0, [sp, #28]\n bfc r0, #0, #9\n str r0, [sp, #28]\n"
        "1: ldr r0, =0xFFFFFFF9\n bx r0\n .pool");
}

extern "C" void IRQ5_Handler() {
    mark_entry();
    pend_irq(6);
    isb();
    // Back here in handler mode after the refused return (its fault handled), or in thread
    // mode with interrupt 5 still active when the return was allowed.
    note(ipsr());
    note(R(reg::kIabr));
    if (!ipsr()) done();
}

// The refused return leaves interrupt 6's frame in place, which returns into interrupt 5: the
// handler goes back there with the handler-mode EXC_RETURN.
extern "C" void hardfault_body(uint32_t exc_return);
extern "C" __attribute__((naked)) void HardFault_Handler() {
    asm volatile(
        "mov r0, lr\n push {r4, lr}\n bl hardfault_body\n pop {r4, lr}\n ldr lr, =0xFFFFFFF1\n bx lr\n .ltorg");
}
extern "C" void hardfault_body(uint32_t exc_return) {
    note(0xFA000003);
    note(R(reg::kCfsr));
    note(R(reg::kHfsr));
    note(exc_return);
    note(R(reg::kIabr));
    note(R(reg::kIspr));
    R(reg::kCfsr) = R(reg::kCfsr);
    R(reg::kHfsr) = R(reg::kHfsr);
}

static void pend_at_odd_sp() {
    // The stack pointer is 8n+4 when the interrupt is taken.
    asm volatile(
        "mov r3, sp\n bic r3, r3, #7\n sub r3, r3, #4\n mov r2, sp\n mov sp, r3\n"
        "str r3, [%0]\n movs r0, #0x10\n str r0, [%1]\n isb\n"
        "mov sp, r2\n" ::"r"(&sp_before),
        "r"(reg::kIspr)
        : "r0", "r2", "r3", "memory");
}

void corner() {
    enable_irq(4);
    step = 1;
    asm volatile("str %0, [%1]\n .global at_isb\n at_isb: isb\n .global after_isb\n after_isb: nop" ::"r"(1u << 4),
                 "r"(reg::kIspr)
                 : "memory");

    step = 2;
    note(R(reg::kCcr) & (1u << 9));  // STKALIGN out of reset
    pend_at_odd_sp();
    R(reg::kCcr) = R(reg::kCcr) & ~(1u << 9);
    pend_at_odd_sp();
    R(reg::kCcr) = R(reg::kCcr) | (1u << 9);

    step = 3;
    set_prio(5, 0x80);
    set_prio(6, 0x40);
    enable_irq(5);
    enable_irq(6);
    pend_irq(5);
    isb();
    note(0xD3);
    R(reg::kCcr) = R(reg::kCcr) | 1u;  // NONBASETHRDENA
    step = 4;
    pend_irq(5);
    isb();
    note(0xD4);
    step = 5;
    pend_irq(5);
    isb();
    note(0xEE);  // not reached: interrupt 5 ends the corner from thread mode
}
