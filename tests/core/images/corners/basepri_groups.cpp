// BASEPRI masks by group priority: it is compared with PRIGROUP's group mask applied to it. With
// three priority bits (0xE0) and PRIGROUP 5 the group is bits 7:6: BASEPRI 0x60 has group 0x40 and
// masks an interrupt at 0x40 (group 0x40), which a plain comparison (0x40 < 0x60) would let
// through; BASEPRI 0x80 lets it through. With PRIGROUP 6 (group bit 7) BASEPRI 0xA0 masks an
// interrupt at 0x80; with PRIGROUP 7 (no group bits) any nonzero BASEPRI masks every
// configurable exception. Each interrupt handler logs its entry; the marks in between show where
// it was taken.
#include "corner.h"

extern "C" void IRQ3_Handler() { mark_entry(); }

static void prigroup(uint32_t g) { R(reg::kAircr) = 0x05FA0000 | g << 8; }
static void basepri_set(uint32_t v) { asm volatile("msr basepri, %0\n isb" ::"r"(v) : "memory"); }

void corner() {
    enable_irq(3);

    prigroup(5);
    set_prio(3, 0x40);
    basepri_set(0x60);
    pend_irq(3);
    isb();
    note(0xB5);
    basepri_set(0x80);
    note(0xC5);

    prigroup(6);
    set_prio(3, 0x80);
    basepri_set(0xA0);
    pend_irq(3);
    isb();
    note(0xB6);
    basepri_set(0xC0);  // group 0x80 still: masked
    note(0xC6);
    basepri_set(0);
    note(0xD6);

    prigroup(7);
    set_prio(3, 0x00);
    basepri_set(0x20);
    pend_irq(3);
    isb();
    note(0xB7);
    basepri_set(0);
    note(0xD7);
}
