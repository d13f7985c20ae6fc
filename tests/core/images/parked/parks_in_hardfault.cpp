// A firmware that faults and rests in its fault handler, as a shipped image does: a load from an
// address where nothing answers (a precise bus error, escalated to HardFault), and a HardFault
// handler that branches to itself. Built with and without symbols: the board must recognise the
// fault either way.
#include "corner.h"

extern "C" __attribute__((naked)) void HardFault_Handler() { asm volatile("b ."); }

extern "C" __attribute__((noinline)) uint32_t read_sensor(uint32_t base) {
    uint32_t v;
    asm volatile(".global at_bad_load\n at_bad_load: ldr %0, [%1, #0x24]" : "=r"(v) : "r"(base) : "memory");
    return v;
}

void corner() { note(read_sensor(0x30000000)); }
