// Priorities from the interrupt priority registers grouped by PRIGROUP: preemption by group,
// order by subpriority, nesting, tail-chaining to the next by priority, VECTACTIVE and RETTOBASE.
// PRIGROUP 5 leaves group bits [7:6] and subpriority bit 5. Interrupt 0 runs at 0x80; inside it,
// interrupts 2 (0x60: group 0x40, sub 0x20) and 1 (0x40: group 0x40, sub 0) are pended together:
// 1 preempts first, 2 cannot preempt 1 (same group), and is tail-chained from 1's return.
#include "corner.h"

extern "C" void IRQ0_Handler() {
    mark_entry();
    note(R(reg::kIcsr) & 0x8FF);  // VECTACTIVE 16, RETTOBASE set: nothing else active
    R(reg::kIspr) = (1u << 1) | (1u << 2);
    isb();
    note(0x0A);  // back in 0 only after 1 and 2
    mark_exit();
}
extern "C" void IRQ1_Handler() {
    mark_entry();
    note(R(reg::kIcsr) & 0x1FF8FF);  // VECTACTIVE 17, RETTOBASE clear, VECTPENDING 18
    note(R(reg::kIabr));             // 0 and 1 active
    mark_exit();
}
extern "C" void IRQ2_Handler() {
    mark_entry();
    note(R(reg::kIabr));  // 0 and 2 active: 1 has returned
    mark_exit();
}

void corner() {
    R(reg::kAircr) = 0x05FA0000u | (5u << 8);
    note(R(reg::kAircr));
    set_prio(0, 0x80);
    set_prio(1, 0x40);
    set_prio(2, 0x60);
    note(R(reg::kIpr));
    for (unsigned n = 0; n < 3; ++n) enable_irq(n);
    R(reg::kStir) = 0;
    isb();
    note(0xD0);
    // Equal group, both pending from thread mode: the lower subpriority first, then by number.
    set_prio(3, 0x20);
    set_prio(4, 0x00);
    set_prio(5, 0x00);
    R(reg::kIser) = 0x38;
    asm volatile("cpsid i");
    R(reg::kIspr) = 0x38;
    asm volatile("cpsie i");
    note(0xD1);
}

extern "C" void IRQ3_Handler() { mark_entry(); }
extern "C" void IRQ4_Handler() { mark_entry(); }
extern "C" void IRQ5_Handler() { mark_entry(); }
