// WFI sleeps until a wake-up event. In thread mode with SysTick's exception on, each WFI returns
// after a tick was taken (the loop counts them). With PRIMASK set, WFI wakes on the pending
// SysTick without taking it; CPSIE then takes it at once.
#include "corner.h"

static volatile uint32_t ticks = 0;
extern "C" void SysTick_Handler() { ticks = ticks + 1; }

void corner() {
    R(reg::kSystRvr) = 0xFFF;
    R(reg::kSystCvr) = 0;
    R(reg::kSystCsr) = 7;  // processor clock, exception on
    uint32_t wakes = 0;
    while (ticks < 3) {
        asm volatile("wfi" ::: "memory");
        ++wakes;
    }
    note(wakes == ticks);  // each WFI slept until a tick
    asm volatile("cpsid i" ::: "memory");
    const uint32_t before = ticks;
    asm volatile("wfi" ::: "memory");  // wakes on the pending SysTick, masked
    note(ticks == before);
    note((R(reg::kIcsr) >> 26) & 1);  // PENDSTSET: it is pending
    asm volatile("cpsie i\n nop" ::: "memory");
    note(ticks == before + 1);
    R(reg::kSystCsr) = 0;
}
