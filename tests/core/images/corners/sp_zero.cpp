// A vector table whose initial stack pointer is 0: the first exception cannot push its frame
// (0xFFFFFFE0 is not memory), a stacking fault on entry to HardFault: lockup. The log shows the
// reset routine ran, with SP 0, up to the fault.
#include "corner.h"

asm(".global initial_sp\n .set initial_sp, 0\n");

extern "C" __attribute__((naked)) void HardFault_Handler() {
    asm volatile("ldr r0, =0xFA000003\n bl note\n b done\n .pool\n");
}

extern "C" __attribute__((naked)) void corner() {
    asm volatile(
        "mov r0, sp\n bl note\n"
        ".global at_sp_zero_fault\n at_sp_zero_fault: udf #0\n b done\n");
}
