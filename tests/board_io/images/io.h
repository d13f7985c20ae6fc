// The chip's facts the small images use beyond the firmware's own chip header: port B, the GPIO
// data and pad registers, the system tick and UART0's receive side.
#pragma once
#include <stdint.h>

#include "driverlib/chip.h"

namespace io {

constexpr uint32_t kGpioPortB = 0x40005000;
constexpr uint32_t kPeriphGpioB = chip::PeriphId(chip::kClassGpio, 1);
// A port's data register answers at every address below the direction register: address bits
// 9:2 select which pins an access sees.
constexpr uint32_t Data(uint32_t ui32Pins) { return ui32Pins << 2; }
constexpr uint32_t kGpioDir = 0x400, kGpioDen = 0x51C;

// The system tick: control and status, reload value, current value.
constexpr uint32_t kSystCsr = 0xE000E010, kSystRvr = 0xE000E014, kSystCvr = 0xE000E018;
constexpr uint32_t kSystEnableInterruptCoreClock = 0x7;

// UART registers by offset: data, flags, interrupt mask, interrupt clear; flags and sources.
constexpr uint32_t kUartDr = 0x000, kUartFr = 0x018, kUartIm = 0x038, kUartIcr = 0x044;
constexpr uint32_t kUartFrRxEmpty = 1u << 4;
constexpr uint32_t kUartIntRx = 1u << 4, kUartIntRxTimeout = 1u << 6;
constexpr uint32_t kIntUart0 = 21;  // UART0's exception number (interrupt line 5)

}  // namespace io
