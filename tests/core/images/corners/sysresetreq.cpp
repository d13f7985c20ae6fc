// AIRCR.SYSRESETREQ resets the system: the core starts again from the vector table. RAM is not
// cleared, so the boot counter counts both starts; the priority set before the reset is back to 0.
#include "corner.h"

void corner() {
    note(0xB0 | boot_count);
    note(R(reg::kIpr));
    if (boot_count == 1) {
        set_prio(0, 0x80);
        R(reg::kAircr) = 0x05FA0004;
        dsb();
        for (;;) {}
    }
}
