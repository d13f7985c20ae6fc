// SysTick counting the processor clock: a written count reads zero, the count stays within the
// reload value, COUNTFLAG is set by a wrap and cleared by reading, the exception is taken with
// TICKINT and not without.
#include "corner.h"

static volatile uint32_t ticks = 0;
extern "C" void SysTick_Handler() {
    if (ticks++ == 0) {
        note(0xE000000F);
        note(R(reg::kIcsr) & 0x1FF);
    }
}

void corner() {
    R(reg::kSystCsr) = 0;
    R(reg::kSystRvr) = 0x3FF;
    R(reg::kSystCvr) = 0x1234;
    note(R(reg::kSystCvr));
    note(R(reg::kSystCsr) & 0x10000);
    R(reg::kSystCsr) = 5;  // processor clock, no interrupt
    while (!(R(reg::kSystCsr) & 0x10000)) {}
    note(R(reg::kSystCsr) & 0x7);
    note(R(reg::kSystCvr) <= 0x3FF);
    note(ticks);
    R(reg::kSystCsr) = 7;  // with the exception
    while (ticks < 3) {}
    R(reg::kSystCsr) = 0;
    note(ticks >= 3);
    note(R(reg::kSystRvr));
}
