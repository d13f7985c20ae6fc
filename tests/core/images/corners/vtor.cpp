// VTOR: a copy of the vector table in RAM with other handlers is used once VTOR points at it.
#include "corner.h"

extern "C" uint32_t vector_table[32];
static uint32_t ram_table[32] __attribute__((aligned(128), section(".noinit.table")));

extern "C" void IRQ4_Handler() { note(0xF1A54); }  // the flash table's handler
static void ram_irq4() { note(0x0AA54); }
static void ram_svc() { note(0x0AA0B); }

void corner() {
    enable_irq(4);
    pend_irq(4);
    isb();
    for (unsigned i = 0; i < 32; ++i) ram_table[i] = vector_table[i];
    ram_table[16 + 4] = reinterpret_cast<uint32_t>(&ram_irq4);
    ram_table[11] = reinterpret_cast<uint32_t>(&ram_svc);
    R(reg::kVtor) = reinterpret_cast<uint32_t>(ram_table);
    note(R(reg::kVtor) == reinterpret_cast<uint32_t>(ram_table));
    pend_irq(4);
    isb();
    asm volatile("svc #1" ::: "memory");
    R(reg::kVtor) = 0;
    pend_irq(4);
    isb();
}
