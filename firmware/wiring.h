// How the application wires and clocks the chip, as the image and the benchmark's comparison image
// both set it up: UART0 on PA0/PA1 from the internal 16 MHz oscillator, timer 0's capture input on
// PF0, and the system clock word.
#ifndef BRINDLE_WIRING_H
#define BRINDLE_WIRING_H

#include <stdint.h>

#include "driverlib/chip.h"

namespace wiring {

constexpr uint32_t kPinPA0UartRx = chip::pin::kPA0Uart0Rx;
constexpr uint32_t kPinPA1UartTx = chip::pin::kPA1Uart0Tx;
constexpr uint32_t kPinPF0TimerCapture = chip::pin::kPF0Timer0CaptureA;
static_assert(kPinPA0UartRx == 0x00000001 && kPinPA1UartTx == 0x00000401 && kPinPF0TimerCapture == 0x00050007,
              "the pin-function words the pin-routing service is called with");

constexpr uint32_t kPin0 = 0x01;
constexpr uint32_t kPins0And1 = 0x03;

// 16 MHz from the main oscillator with a 16 MHz crystal, PLL bypassed, undivided (the use-divider
// bit clear, so the divider field is not used); bits 13:12 are set, as in the word the clock
// service documents.
constexpr uint32_t kClockWordBits13To12 = 0x3u << 12;
constexpr uint32_t kClock16MHzCrystal = (chip::clock::kSysDivMask << chip::clock::kSysDivShift) | kClockWordBits13To12 |
                                        chip::clock::kPllBypass |
                                        (chip::clock::kCrystal16MHz << chip::clock::kCrystalShift) |
                                        (chip::clock::kOscMain << chip::clock::kOscSourceShift);
static_assert(kClock16MHzCrystal == 0x07803D40, "the clock word the clock service is called with");

// The console: UART0 at 115200 baud, from a 16 MHz UART clock.
constexpr uint32_t kConsolePort = 0;
constexpr uint32_t kConsoleBaud = 115200;
constexpr uint32_t kConsoleClockHz = 16000000;

// UART clock source: the internal 16 MHz oscillator.
constexpr uint32_t kUartClockInternal16MHz = chip::uart::kClockSourceInternal;

// Timer interrupt source: capture event of half A.
constexpr uint32_t kCaptureEventA = chip::timer::kCaptureEventA;

}  // namespace wiring

#endif
