// A fault inside the HardFault handler cannot be taken: the core locks up (and stays locked at the
// lockup address, 0xEFFFFFFE). The log shows how far it got.
#include "corner.h"

extern "C" void HardFault_Handler() {
    note(0xFA000003);
    asm volatile(".global at_lockup\n at_lockup: udf #2" ::: "memory");
    note(0xBAD);
}

void corner() {
    note(0xC0);
    asm volatile("udf #1" ::: "memory");
    note(0xBAD);
}
