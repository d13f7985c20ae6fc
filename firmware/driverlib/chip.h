// The chip's register blocks and peripheral identifiers used by the image, each stated once.
//
// A peripheral identifier names a block to the system-control services: 0xF000 in the top half,
// then the peripheral's class in bits 15:8 and its instance in bits 7:0.
#ifndef BRINDLE_DRIVERLIB_CHIP_H
#define BRINDLE_DRIVERLIB_CHIP_H

#include <stdint.h>

namespace chip {

// Register blocks.
constexpr uint32_t kGpioPortA = 0x40004000;
constexpr uint32_t kGpioPortF = 0x40025000;
constexpr uint32_t kUart0 = 0x4000C000;
constexpr uint32_t kUart1 = 0x4000D000;
constexpr uint32_t kUart2 = 0x4000E000;
constexpr uint32_t kTimer0 = 0x40030000;
constexpr uint32_t kSysCtl = 0x400FE000;

// Peripheral identifiers.
constexpr uint32_t PeriphId(uint32_t ui32Class, uint32_t ui32Instance) {
    return 0xF0000000 | (ui32Class << 8) | ui32Instance;
}
constexpr uint32_t kClassTimer = 0x04;
constexpr uint32_t kClassGpio = 0x08;
constexpr uint32_t kClassUart = 0x18;

constexpr uint32_t kPeriphGpioA = PeriphId(kClassGpio, 0);
constexpr uint32_t kPeriphGpioF = PeriphId(kClassGpio, 5);
constexpr uint32_t kPeriphUart0 = PeriphId(kClassUart, 0);
constexpr uint32_t kPeriphUart1 = PeriphId(kClassUart, 1);
constexpr uint32_t kPeriphUart2 = PeriphId(kClassUart, 2);
constexpr uint32_t kPeriphTimer0 = PeriphId(kClassTimer, 0);

static_assert(kPeriphGpioF == 0xF0000805 && kPeriphUart0 == 0xF0001800 && kPeriphTimer0 == 0xF0000400,
              "identifiers as the system-control services number them");

}  // namespace chip

#endif
