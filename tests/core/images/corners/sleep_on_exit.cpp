// SCR.SLEEPONEXIT: a return to thread mode sleeps instead of running the thread, so between
// SysTick's exceptions the thread's loop does not move; once the handler clears the bit, the
// return goes back to the thread, which runs again.
#include "corner.h"

static volatile uint32_t ticks = 0, spins = 0;
static uint32_t spins_at[4];
extern "C" void SysTick_Handler() {
    if (ticks < 4) spins_at[ticks] = spins;
    ticks = ticks + 1;
    if (ticks == 4) R(reg::kScr) = 0;  // back to the thread from the next return
}

void corner() {
    R(reg::kSystRvr) = 0xFFF;
    R(reg::kSystCvr) = 0;
    R(reg::kScr) = 1u << 1;  // SLEEPONEXIT
    R(reg::kSystCsr) = 7;
    while (ticks < 5) spins = spins + 1;
    R(reg::kSystCsr) = 0;
    note(spins_at[1] == spins_at[2] && spins_at[2] == spins_at[3]);  // asleep between the ticks
    note(spins > spins_at[3]);                                       // the thread ran again
    note(R(reg::kScr));
}
