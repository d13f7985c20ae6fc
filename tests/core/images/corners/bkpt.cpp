// BKPT with no debugger enabled for it: a HardFault with HFSR.DEBUGEVT, DFSR.BKPT recording the
// cause, the stacked PC at the BKPT. The standard handler resumes after it.
#include "corner.h"

void corner() {
    asm volatile(".global at_bkpt\n at_bkpt: bkpt #1" ::: "memory");
    note(R(0xE000ED30));  // DFSR: BKPT, write one to clear
    R(0xE000ED30) = 2;
    note(R(0xE000ED30));
}
