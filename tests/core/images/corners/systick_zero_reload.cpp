// SysTick with a reload value of 0. Writing the reload value never touches the count: the timer
// counts on down from where it is, sets COUNTFLAG and pends its exception on the step from 1 to
// 0, and only then does the zero reload stop it (the count stays 0, nothing more is flagged or
// pended). A nonzero reload written then starts it again from the next tick. The waits are spins
// several times the old period long on either machine's clock.
#include "corner.h"

static volatile uint32_t ticks = 0;
extern "C" void SysTick_Handler() { ++ticks; }

static void spin(unsigned n) {
    for (volatile unsigned i = 0; i < n; ++i) {}
}

void corner() {
    R(reg::kSystRvr) = 0x3FFF;
    R(reg::kSystCvr) = 0;
    R(reg::kSystCsr) = 7;             // processor clock, exception, enabled
    while (R(reg::kSystCvr) == 0) {}  // reloaded at the first tick
    spin(100);
    R(reg::kSystRvr) = 0;
    const uint32_t count = R(reg::kSystCvr);
    note(count > 0x3000 && count < 0x3FFF);  // counting on from its reload, not cleared
    note(ticks);
    note((R(reg::kSystCsr) >> 16) & 1);
    spin(200'000);  // through the wrap
    note((R(reg::kSystCsr) >> 16) & 1);
    note(R(reg::kSystCvr));
    note(ticks);
    spin(200'000);  // stopped
    note((R(reg::kSystCsr) >> 16) & 1);
    note(R(reg::kSystCvr));
    note(ticks);
    R(reg::kSystRvr) = 0x3FF;  // starts again
    spin(200'000);
    R(reg::kSystCsr) = 0;
    note(ticks > 3);
    note(R(reg::kSystCvr) <= 0x3FF);
}
