// Precise bus faults on loads and stores to an address where nothing answers, with the stacked PC
// of the faulting instruction and BFAR; escalated to HardFault, then as BusFault when enabled.
#include "corner.h"

static constexpr uint32_t kNothing = 0x30000000;

static void faults() {
    uint32_t v = 0x5A;
    asm volatile(".global at_load\n at_load: ldr %0, [%1, #8]" : "+r"(v) : "r"(kNothing) : "memory");
    note(v);  // the load did not complete: the register keeps its value
    asm volatile(".global at_store\n at_store: str %0, [%1, #4]\n dsb" ::"r"(v), "r"(kNothing) : "memory");
    asm volatile(".global at_ldrb\n at_ldrb: ldrb %0, [%1, #1]" : "+r"(v) : "r"(kNothing + 0x100) : "memory");
}

void corner() {
    faults();
    note(0xD1);
    R(reg::kShcsr) = 1u << 17;
    faults();
    note(0xD2);
}
