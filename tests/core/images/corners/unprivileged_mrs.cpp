// Unprivileged thread code reads the mask registers with MRS as they are (ARMv7-M lets it read
// PRIMASK, BASEPRI, BASEPRI_MAX and FAULTMASK; only its writes are ignored), and reads the stack
// pointers MSP and PSP as zero. Privileged code sets PRIMASK, BASEPRI 0x40 and FAULTMASK first,
// then drops privilege; the corner ends unprivileged. The reads go to r4, r9, r0 and r11, so the
// destination register of each is honoured.
#include "corner.h"

void corner() {
    asm volatile("movs r0, #0x40\n msr basepri, r0\n cpsid i\n cpsid f" ::: "r0", "memory");
    asm volatile("msr control, %0\n isb" ::"r"(1));  // unprivileged, main stack
    uint32_t pm, bp, bpm, fm, msp, psp;
    asm volatile(
        "mrs r4, primask\n mrs r9, basepri\n mrs r0, basepri_max\n mrs r11, faultmask\n"
        "mov %0, r4\n mov %1, r9\n mov %2, r0\n mov %3, r11\n"
        "mrs %4, msp\n mrs %5, psp"
        : "=r"(pm), "=r"(bp), "=r"(bpm), "=r"(fm), "=r"(msp), "=r"(psp)
        :
        : "r0", "r4", "r9", "r11");
    note(control());
    note(pm);
    note(bp);
    note(bpm);
    note(fm);
    note(msp);
    note(psp);
}
