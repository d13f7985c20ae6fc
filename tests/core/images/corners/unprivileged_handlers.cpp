// Privilege follows the mode: a handler runs privileged whatever the thread it interrupted, and a
// return to thread mode, straight or after a tail-chain, leaves the thread as CONTROL.nPRIV says.
// An SVC handler makes the thread unprivileged by writing nPRIV (on the main stack throughout);
// the thread's load from the system control space faults; a second SVC pends interrupt 3, which
// tail-chains after it and reads ICSR; back in the thread the load faults again; a third SVC
// makes the thread privileged again, and its load succeeds.
#include "corner.h"

extern "C" void SVC_Handler() {
    mark_entry();
    static unsigned calls = 0;
    switch (calls++) {
        case 0: asm volatile("msr control, %0" ::"r"(1)); break;
        case 1: pend_irq(3); break;
        default: asm volatile("msr control, %0" ::"r"(0)); break;
    }
    note(R(reg::kIcsr) & 0x1FF);
}

extern "C" void IRQ3_Handler() {
    mark_entry();
    note(R(reg::kIcsr) & 0x1FF);
    note(control());
}

extern "C" __attribute__((noinline)) uint32_t load(uint32_t a) {
    uint32_t v = 0x5A;
    asm volatile(".global at_load\n at_load: ldr %0, [%1]" : "+r"(v) : "r"(a) : "memory");
    return v;
}

void corner() {
    set_prio(3, 0x80);
    enable_irq(3);
    asm volatile("svc #0" ::: "memory");
    note(control());
    note(load(reg::kShcsr));
    asm volatile("svc #0" ::: "memory");
    note(load(reg::kShcsr));
    asm volatile("svc #0" ::: "memory");
    note(control());
    note(load(reg::kShpr3));
}
