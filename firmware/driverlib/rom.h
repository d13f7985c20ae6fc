// Driver services held in the device ROM.
//
// The ROM keeps an API table at 0x01000010: word k is the address of the service table of module k, and
// word e of a service table is the entry address of service e. The ROM may place its tables anywhere, so
// every call reads both words afresh (two single loads) and then calls the entry with the service's 32-bit
// arguments. Nothing is cached between calls.
#ifndef BRINDLE_DRIVERLIB_ROM_H
#define BRINDLE_DRIVERLIB_ROM_H

#include <stdint.h>

#include "driverlib/hw.h"

#define ROM_INLINE static inline __attribute__((always_inline))

namespace rom {

constexpr uint32_t kApiTable = 0x01000010u;

// Service tables, by module number.
constexpr uint32_t kUart = 1;
constexpr uint32_t kGpio = 4;
constexpr uint32_t kTimer = 11;
constexpr uint32_t kSysCtl = 13;
constexpr uint32_t kInterrupt = 14;
constexpr uint32_t kFpu = 26;

// The entry address of service ui32Entry of module ui32Module, looked up now.
ROM_INLINE uint32_t Entry(uint32_t ui32Module, uint32_t ui32Entry)
{
    const uint32_t ui32Table = HwRead32(kApiTable + 4u * ui32Module);
    return HwRead32(ui32Table + 4u * ui32Entry);
}

using Service0 = void (*)(void);
using Service1 = void (*)(uint32_t);
using Service2 = void (*)(uint32_t, uint32_t);
using Service3 = void (*)(uint32_t, uint32_t, uint32_t);
using Service4 = void (*)(uint32_t, uint32_t, uint32_t, uint32_t);
using Query1 = uint32_t (*)(uint32_t);

} // namespace rom

extern "C" {

// --- floating-point unit ---------------------------------------------------------------------------

// Floating-point context is stacked lazily on exception entry.
ROM_INLINE void RomFpuEnableLazyStacking(void)
{
    HwCodeAt<rom::Service0>(rom::Entry(rom::kFpu, 4))();
}

// --- system control --------------------------------------------------------------------------------

// Configures the system clock from a clock word (oscillator, crystal, PLL bypass, divider).
ROM_INLINE void RomSysCtlSetClock(uint32_t ui32Config)
{
    HwCodeAt<rom::Service1>(rom::Entry(rom::kSysCtl, 23))(ui32Config);
}

// Non-zero exactly when the peripheral is present on this device.
ROM_INLINE uint32_t RomSysCtlIsPeripheralPresent(uint32_t ui32Peripheral)
{
    return HwCodeAt<rom::Query1>(rom::Entry(rom::kSysCtl, 4))(ui32Peripheral);
}

// Clocks the peripheral; its registers are usable on return.
ROM_INLINE void RomSysCtlEnablePeripheral(uint32_t ui32Peripheral)
{
    HwCodeAt<rom::Service1>(rom::Entry(rom::kSysCtl, 6))(ui32Peripheral);
}

// --- GPIO ------------------------------------------------------------------------------------------

// Routes one pin to a signal: port index in bits 31:16, 4 x pin in bits 15:8, function code in bits 7:0.
ROM_INLINE void RomGpioSelectPinFunction(uint32_t ui32PinConfig)
{
    HwCodeAt<rom::Service1>(rom::Entry(rom::kGpio, 26))(ui32PinConfig);
}

// The pins serve a UART.
ROM_INLINE void RomGpioSetPinsForUart(uint32_t ui32Port, uint32_t ui32Pins)
{
    HwCodeAt<rom::Service2>(rom::Entry(rom::kGpio, 21))(ui32Port, ui32Pins);
}

// The pins serve as timer capture inputs.
ROM_INLINE void RomGpioSetPinsForTimer(uint32_t ui32Port, uint32_t ui32Pins)
{
    HwCodeAt<rom::Service2>(rom::Entry(rom::kGpio, 20))(ui32Port, ui32Pins);
}

// Pad drive strength and type of the pins.
ROM_INLINE void RomGpioSetPadConfig(uint32_t ui32Port, uint32_t ui32Pins, uint32_t ui32Strength,
                                    uint32_t ui32PadType)
{
    HwCodeAt<rom::Service4>(rom::Entry(rom::kGpio, 5))(ui32Port, ui32Pins, ui32Strength, ui32PadType);
}

// --- UART ------------------------------------------------------------------------------------------

// Selects the clock that drives the UART's baud generator.
ROM_INLINE void RomUartSetClockSource(uint32_t ui32Base, uint32_t ui32Source)
{
    HwCodeAt<rom::Service2>(rom::Entry(rom::kUart, 31))(ui32Base, ui32Source);
}

// Baud rate (worked out from the UART clock in Hz) and frame format, as a line-control word.
ROM_INLINE void RomUartSetBaudAndFormat(uint32_t ui32Base, uint32_t ui32UartClock, uint32_t ui32Baud,
                                        uint32_t ui32Config)
{
    HwCodeAt<rom::Service4>(rom::Entry(rom::kUart, 5))(ui32Base, ui32UartClock, ui32Baud, ui32Config);
}

// The UART transmits.
ROM_INLINE void RomUartEnable(uint32_t ui32Base)
{
    HwCodeAt<rom::Service1>(rom::Entry(rom::kUart, 7))(ui32Base);
}

// Waits until the UART has room, then queues one character.
ROM_INLINE void RomUartWriteChar(uint32_t ui32Base, uint32_t ui32Char)
{
    HwCodeAt<rom::Service2>(rom::Entry(rom::kUart, 0))(ui32Base, ui32Char);
}

// --- interrupt controller --------------------------------------------------------------------------

// The core accepts interrupts.
ROM_INLINE void RomIntEnableGlobal(void)
{
    HwCodeAt<rom::Service0>(rom::Entry(rom::kInterrupt, 1))();
}

// The exception with this number (an index into the vector table) can be taken.
ROM_INLINE void RomIntEnableLine(uint32_t ui32Interrupt)
{
    HwCodeAt<rom::Service1>(rom::Entry(rom::kInterrupt, 0))(ui32Interrupt);
}

// --- general-purpose timers ------------------------------------------------------------------------

// Timer configuration from a mode word (bits 31:24 the timer split, bits 7:0 half A's mode).
ROM_INLINE void RomTimerSetMode(uint32_t ui32Base, uint32_t ui32Config)
{
    HwCodeAt<rom::Service2>(rom::Entry(rom::kTimer, 3))(ui32Base, ui32Config);
}

// The edge that a half captures on (half 0xFF is A; edge 0 is rising).
ROM_INLINE void RomTimerSetCaptureEdge(uint32_t ui32Base, uint32_t ui32Timer, uint32_t ui32Event)
{
    HwCodeAt<rom::Service3>(rom::Entry(rom::kTimer, 6))(ui32Base, ui32Timer, ui32Event);
}

// The sources in the mask raise the timer's interrupt.
ROM_INLINE void RomTimerEnableInterrupt(uint32_t ui32Base, uint32_t ui32IntFlags)
{
    HwCodeAt<rom::Service2>(rom::Entry(rom::kTimer, 19))(ui32Base, ui32IntFlags);
}

// The half counts.
ROM_INLINE void RomTimerStart(uint32_t ui32Base, uint32_t ui32Timer)
{
    HwCodeAt<rom::Service2>(rom::Entry(rom::kTimer, 1))(ui32Base, ui32Timer);
}

// The pending sources in the mask are cleared on return.
ROM_INLINE void RomTimerClearInterrupt(uint32_t ui32Base, uint32_t ui32IntFlags)
{
    HwCodeAt<rom::Service2>(rom::Entry(rom::kTimer, 0))(ui32Base, ui32IntFlags);
}

} // extern "C"

#undef ROM_INLINE

#endif // BRINDLE_DRIVERLIB_ROM_H
