// GPIO: opening locked pins for reconfiguration.
#ifndef BRINDLE_DRIVERLIB_GPIO_H
#define BRINDLE_DRIVERLIB_GPIO_H

#include <stdint.h>

extern "C" {

// Unlocks the port's commit register and commits the pins in ui8Pins, so that writes to their function
// select, pull and digital-enable settings take effect. Pins committed earlier stay committed.
void GPIOUnlockPin(uint32_t ui32Port, uint8_t ui8Pins);

}  // extern "C"

#endif  // BRINDLE_DRIVERLIB_GPIO_H
