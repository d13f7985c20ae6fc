// The local exclusive monitor: a STREX succeeds only after a LDREX of its address with nothing
// in between that clears the monitor: CLREX, an exception entry or an exception return. An
// exception taken between the two (an SVC, an interrupt) makes the STREX fail and store nothing,
// whether or not the handler uses exclusives itself; a LDREX/STREX pair inside the handler works,
// unless a higher-priority interrupt preempts the handler between the two.
#include "corner.h"

static volatile uint32_t word;  // in RAM (the corner images have no initialised data)
static volatile uint32_t other;

static uint32_t ldrex(volatile uint32_t* p) {
    uint32_t v;
    asm volatile("ldrex %0, [%1]" : "=r"(v) : "r"(p) : "memory");
    return v;
}
static uint32_t strex(volatile uint32_t* p, uint32_t v) {
    uint32_t fail;
    asm volatile("strex %0, %2, [%1]" : "=&r"(fail) : "r"(p), "r"(v) : "memory");
    return fail;
}

static bool handler_uses_exclusives = false;
extern "C" void SVC_Handler() {
    if (handler_uses_exclusives) {
        ldrex(&other);
        note(strex(&other, 0x33));  // 0: the pair inside the handler succeeds
    }
}
extern "C" void IRQ0_Handler() { note(0xE0000010); }

// Interrupt 1 opens the monitor, is preempted by interrupt 2 (which does nothing with it), and
// its STREX fails.
extern "C" void IRQ1_Handler() {
    ldrex(&other);
    pend_irq(2);
    dsb();
    isb();
    note(strex(&other, 0x44));  // 1
    ldrex(&other);
    note(strex(&other, 0x45));  // 0
}
extern "C" void IRQ2_Handler() { note(0xE0000012); }

void corner() {
    word = 0x11;
    other = 0x22;
    ldrex(&word);
    note(strex(&word, 0x12));  // 0: succeeds
    note(word);                // 0x12
    note(strex(&word, 0x13));  // 1: the monitor was cleared by the last STREX
    ldrex(&word);
    asm volatile("clrex" ::: "memory");
    note(strex(&word, 0x14));  // 1
    ldrex(&word);
    asm volatile("svc #0" ::: "memory");
    note(strex(&word, 0x15));  // 1: the SVC's entry and return cleared it
    handler_uses_exclusives = true;
    ldrex(&word);
    asm volatile("svc #0" ::: "memory");
    note(strex(&word, 0x16));  // 1
    note(other);               // 0x33
    enable_irq(0);
    ldrex(&word);
    pend_irq(0);
    dsb();
    isb();
    note(strex(&word, 0x17));  // 1: the interrupt came in between
    note(word);                // still 0x12
    ldrex(&word);
    note(strex(&word, 0x18));  // 0
    note(word);                // 0x18
    set_prio(1, 0x80);
    set_prio(2, 0x40);
    enable_irq(1);
    enable_irq(2);
    ldrex(&word);
    pend_irq(1);
    dsb();
    isb();
    note(strex(&word, 0x19));  // 1: the thread's monitor went with the interrupts too
    note(other);               // 0x45
}
