// The ROM driver services for the host builds of the firmware's modules: each service is the host
// chip's logged call (host_chip.h) with the service's name and 32-bit arguments. The presence query
// answers what the test set; the character output appends to the chip's collected text.
#ifndef BRINDLE_DRIVERLIB_ROM_H
#define BRINDLE_DRIVERLIB_ROM_H

#include <stdint.h>

#include "host_chip.h"

#define ROM_SERVICE(name, ...) static inline __attribute__((always_inline)) void name(__VA_ARGS__)
#define ROM_CALL(name, ...) brindle::fuzz::chip::rom(#name, {__VA_ARGS__})

extern "C" {

ROM_SERVICE(RomFpuEnableLazyStacking, void) { ROM_CALL(RomFpuEnableLazyStacking); }
ROM_SERVICE(RomSysCtlSetClock, uint32_t a) { ROM_CALL(RomSysCtlSetClock, a); }
static inline __attribute__((always_inline)) uint32_t RomSysCtlIsPeripheralPresent(uint32_t a) {
    return ROM_CALL(RomSysCtlIsPeripheralPresent, a);
}
ROM_SERVICE(RomSysCtlEnablePeripheral, uint32_t a) { ROM_CALL(RomSysCtlEnablePeripheral, a); }
ROM_SERVICE(RomGpioSelectPinFunction, uint32_t a) { ROM_CALL(RomGpioSelectPinFunction, a); }
ROM_SERVICE(RomGpioSetPinsForUart, uint32_t a, uint32_t b) { ROM_CALL(RomGpioSetPinsForUart, a, b); }
ROM_SERVICE(RomGpioSetPinsForTimer, uint32_t a, uint32_t b) { ROM_CALL(RomGpioSetPinsForTimer, a, b); }
ROM_SERVICE(RomGpioSetPadConfig, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    ROM_CALL(RomGpioSetPadConfig, a, b, c, d);
}
ROM_SERVICE(RomUartSetClockSource, uint32_t a, uint32_t b) { ROM_CALL(RomUartSetClockSource, a, b); }
ROM_SERVICE(RomUartSetBaudAndFormat, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    ROM_CALL(RomUartSetBaudAndFormat, a, b, c, d);
}
ROM_SERVICE(RomUartEnable, uint32_t a) { ROM_CALL(RomUartEnable, a); }
ROM_SERVICE(RomUartWriteChar, uint32_t a, uint32_t b) { ROM_CALL(RomUartWriteChar, a, b); }
ROM_SERVICE(RomIntEnableGlobal, void) { ROM_CALL(RomIntEnableGlobal); }
ROM_SERVICE(RomIntEnableLine, uint32_t a) { ROM_CALL(RomIntEnableLine, a); }
ROM_SERVICE(RomTimerSetMode, uint32_t a, uint32_t b) { ROM_CALL(RomTimerSetMode, a, b); }
ROM_SERVICE(RomTimerSetCaptureEdge, uint32_t a, uint32_t b, uint32_t c) { ROM_CALL(RomTimerSetCaptureEdge, a, b, c); }
ROM_SERVICE(RomTimerEnableInterrupt, uint32_t a, uint32_t b) { ROM_CALL(RomTimerEnableInterrupt, a, b); }
ROM_SERVICE(RomTimerStart, uint32_t a, uint32_t b) { ROM_CALL(RomTimerStart, a, b); }
ROM_SERVICE(RomTimerClearInterrupt, uint32_t a, uint32_t b) { ROM_CALL(RomTimerClearInterrupt, a, b); }

}  // extern "C"

#undef ROM_CALL
#undef ROM_SERVICE

#endif  // BRINDLE_DRIVERLIB_ROM_H
