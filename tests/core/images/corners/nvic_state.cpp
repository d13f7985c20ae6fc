// STIR, ISPR/ICPR, ICSR's VECTPENDING and ISRPENDING with lines masked and disabled; SHCSR's
// active bits; PendSV pended from a handler is tail-chained before thread code resumes.
#include "corner.h"

extern "C" void IRQ5_Handler() {
    mark_entry();
    R(reg::kIcsr) = 1u << 28;  // PendSV, lowest priority: after this handler returns
    isb();
    note(R(reg::kIcsr) & 0x101FF000);
    mark_exit();
}
extern "C" void PendSV_Handler() {
    mark_entry();
    note(R(reg::kShcsr) & 0xFFF);
    note(R(reg::kIcsr) & 0x10000000);  // PENDSVSET clear once taken
}
extern "C" void IRQ6_Handler() { mark_entry(); }

void corner() {
    R(reg::kShpr3) = 0xE0u << 16;  // PendSV lowest
    set_prio(5, 0x20);
    asm volatile("cpsid i");
    R(reg::kStir) = 6;  // disabled line: pending, not counted for VECTPENDING
    note(R(reg::kIspr));
    note(R(reg::kIcsr) & 0x7FF000);
    enable_irq(5);
    R(reg::kStir) = 5;
    isb();
    note(R(reg::kIcsr) & 0x7FF000);
    R(reg::kIcpr) = 1u << 6;
    R(reg::kIcpr) = 1u << 5;
    note(R(reg::kIcsr) & 0x7FF000);
    R(reg::kStir) = 5;
    asm volatile("cpsie i\n nop" ::: "memory");
    note(0xD0);
    // PENDSVCLR takes back a PendSV that could not be taken yet.
    asm volatile("cpsid i");
    R(reg::kIcsr) = 1u << 28;
    note(R(reg::kIcsr) & 0x10000000);
    R(reg::kIcsr) = 1u << 27;
    note(R(reg::kIcsr) & 0x10000000);
    asm volatile("cpsie i\n nop" ::: "memory");
    note(0xD1);
}
