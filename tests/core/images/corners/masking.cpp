// A pending interrupt is taken before the next instruction after whatever unmasks it: CPSIE I,
// MSR PRIMASK, MSR BASEPRI, CPSIE F. BASEPRI masks its own priority and below; BASEPRI_MAX only
// raises it. The handler logs the address it returns to, which must be the instruction right after
// the unmasking one (the labels after_*).
#include "corner.h"

HANDLER_WITH_FRAME(IRQ3_Handler, irq3_body)
extern "C" void irq3_body(uint32_t* frame, uint32_t) {
    mark_entry();
    note(frame[6]);
}

void corner() {
    set_prio(3, 0x40);
    enable_irq(3);

    // PRIMASK with CPS.
    asm volatile("cpsid i");
    pend_irq(3);
    isb();
    note(R(reg::kIcsr) & 0x7FF000);  // VECTPENDING 19, ISRPENDING
    asm volatile("cpsie i\n .global after_cpsie_i\n after_cpsie_i: nop" ::: "memory");

    // PRIMASK with MSR.
    asm volatile("cpsid i");
    pend_irq(3);
    isb();
    asm volatile("movs r0, #0\n msr primask, r0\n .global after_msr_primask\n after_msr_primask: nop" ::
                     : "r0", "memory");

    // BASEPRI: 0x40 masks priority 0x40; 0x60 lets it through.
    asm volatile("movs r0, #0x40\n msr basepri, r0" ::: "r0");
    pend_irq(3);
    isb();
    note(0xB0);
    asm volatile("movs r0, #0x60\n msr basepri, r0\n .global after_msr_basepri\n after_msr_basepri: nop" ::
                     : "r0", "memory");
    // BASEPRI_MAX: 0x80 is a lower priority than 0x60 and is ignored; 0x20 is taken.
    asm volatile("movs r0, #0x80\n msr basepri_max, r0" ::: "r0");
    note(basepri());
    asm volatile("movs r0, #0x20\n msr basepri_max, r0" ::: "r0");
    note(basepri());
    asm volatile("movs r0, #0\n msr basepri, r0" ::: "r0");

    // FAULTMASK.
    asm volatile("cpsid f");
    pend_irq(3);
    isb();
    note(0xF0);
    asm volatile("cpsie f\n .global after_cpsie_f\n after_cpsie_f: nop" ::: "memory");
    note(0xD0);
}
