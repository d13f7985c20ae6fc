// General-purpose timers: reading a half's count.
#ifndef BRINDLE_DRIVERLIB_TIMER_H
#define BRINDLE_DRIVERLIB_TIMER_H

#include <stdint.h>

extern "C" {

// The count register of half A (ui32Timer 0xFF) or half B (any other value) of the timer at ui32Base;
// in edge-time capture mode, the count latched at the latest capture.
uint32_t TimerValueGet(uint32_t ui32Base, uint32_t ui32Timer);

}  // extern "C"

#endif  // BRINDLE_DRIVERLIB_TIMER_H
