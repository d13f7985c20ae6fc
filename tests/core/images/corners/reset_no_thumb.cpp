// A reset vector without the Thumb bit: the first instruction faults with INVSTATE (escalated to
// HardFault) and the stacked PC is the reset routine, with T clear in the stacked xPSR.
#include "corner.h"

HANDLER_WITH_FRAME(HardFault_Handler, hardfault_body)
extern "C" void hardfault_body(uint32_t* frame, uint32_t exc_return) {
    note(0xFA000000u | ipsr());
    note(R(reg::kCfsr));
    note(R(reg::kHfsr));
    note(frame[6]);
    note(frame[7] & 0x010001FF);  // T and the exception number; the flags are not known at reset
    note(exc_return);
    done();
}

// The word in the vector table: the address of the start-up's reset routine, bit 0 clear.

// The word in the vector table: an address with bit 0 clear. A plain label, not a function, so the
// linker does not set bit 0; the branch there never runs in the state the vector gives.
asm(".text\n .balign 4\n .global reset_vector_word\n reset_vector_word:\n b.w corner_reset\n");

void corner() { note(0xBAD); }
