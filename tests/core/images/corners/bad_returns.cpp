// Exception returns the core refuses. An EXC_RETURN of 0xFFFFFFF5 (not one of the six): INVPC,
// taken on the returning handler's own frame (no new frame; LR holds the bad value). A stacked
// xPSR with T clear: the return completes, then INVSTATE at the return address. Finally an
// unstacking bus fault from a stack pointer where nothing answers (UNSTKERR).
#include "corner.h"

extern "C" {
volatile uint32_t step = 0;
uint32_t saved_sp;
}

// IRQ 8: returns with whatever EXC_RETURN the current step asks for.
extern "C" __attribute__((naked)) void IRQ8_Handler() {
    asm volatile(
        "ldr r0, =step\n ldr r0, [r0]\n"
        "cmp r0, #1\n bne 1f\n ldr r1, =0xFFFFFFF5\n bx r1\n"  // invalid EXC_RETURN
        "1: cmp r0, #2\n bne 2f\n ldr r1, [sp, #28]\n bic r1, r1, #0x01000000\n str r1, [sp, #28]\n bx lr\n"
        "2: cmp r0, #3\n bne 3f\n ldr r1, =saved_sp\n str sp, [r1]\n ldr r1, =0x30000000\n mov sp, r1\n bx lr\n"
        "3: bx lr\n .pool\n");
}

// Returns to thread mode on the main stack whatever LR held: after the invalid return, LR holds
// the refused value.
extern "C" void hardfault_body(uint32_t* frame, uint32_t exc_return);
extern "C" __attribute__((naked)) void HardFault_Handler() {
    // After the unstacking fault the handler runs on the refused stack pointer: move back first.
    asm volatile(
        "ldr r0, =step\n ldr r0, [r0]\n cmp r0, #3\n bne 1f\n ldr r0, =saved_sp\n ldr r0, [r0]\n mov sp, r0\n"
        "1: mrs r0, msp\n mov r1, lr\n bl hardfault_body\n ldr lr, =0xFFFFFFF9\n bx lr\n .pool\n");
}
extern "C" void hardfault_body(uint32_t* frame, uint32_t exc_return) {
    note(0xFA000000u | ipsr());
    note(R(reg::kCfsr));
    note(R(reg::kHfsr));
    note(exc_return);
    note(R(reg::kIabr));  // is interrupt 8 still active?
    R(reg::kCfsr) = R(reg::kCfsr);
    R(reg::kHfsr) = R(reg::kHfsr);
    if (step == 1) {
        note(frame[6]);  // the interrupted PC: the frame is the one interrupt 8 was entered with
    } else if (step == 2) {
        note(frame[6]);  // the return address; T clear in the stacked xPSR
        note(frame[7] & 0x01000000);
        frame[7] |= 0x01000000;
    } else {
        note(0xDD);
        done();
    }
    step = 0;
}

void corner() {
    enable_irq(8);
    step = 1;
    asm volatile("cpsid i\n" ::: "memory");
    pend_irq(8);
    asm volatile("cpsie i\n .global back_step1\n back_step1: nop" ::: "memory");
    note(0xD1);
    step = 2;
    asm volatile("cpsid i\n" ::: "memory");
    pend_irq(8);
    asm volatile("cpsie i\n .global back_step2\n back_step2: nop" ::: "memory");
    note(0xD2);
    step = 3;
    pend_irq(8);
    isb();
    note(0xD3);  // not reached: the unstacking fault ends the corner
}
