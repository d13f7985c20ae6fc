// System control: the clock-rate query.
#ifndef BRINDLE_DRIVERLIB_SYSCTL_H
#define BRINDLE_DRIVERLIB_SYSCTL_H

#include <stdint.h>

extern "C" {

// The system clock rate in Hz, worked out afresh from the clock registers; 0 when the clock
// configuration names no oscillator.
uint32_t SysCtlClockGet(void);

}  // extern "C"

#endif  // BRINDLE_DRIVERLIB_SYSCTL_H
