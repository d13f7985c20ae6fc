// FAULTMASK is cleared by the return from any exception but NMI: an SVC handler that sets it
// returns with it clear; so does an interrupt handler, and one entered by tail-chaining. A thread
// that set it keeps it across an NMI (which FAULTMASK does not mask); the NMI handler sees it set.
#include "corner.h"

extern "C" void SVC_Handler() {
    asm volatile("cpsid f");
    note(faultmask());
}
extern "C" void IRQ3_Handler() {
    asm volatile("cpsid f");
    note(0xE0000013);
}
extern "C" void IRQ4_Handler() {
    note(0xE0000014 | faultmask() << 8);
    asm volatile("cpsid f");
}
extern "C" void NMI_Handler() { note(0xE0000002 | faultmask() << 8); }

void corner() {
    asm volatile("svc #0" ::: "memory");
    note(faultmask());

    set_prio(3, 0x40);
    set_prio(4, 0x80);
    enable_irq(3);
    enable_irq(4);
    R(reg::kIspr) = (1u << 3) | (1u << 4);  // 3 first, then 4 by tail-chaining
    isb();
    note(faultmask());

    asm volatile("cpsid f");
    R(reg::kIcsr) = 1u << 31;  // NMIPENDSET
    isb();
    note(faultmask());
    asm volatile("cpsie f");
    note(faultmask());
}
