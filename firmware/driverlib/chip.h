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

// Timer 0 half A's exception number (its word in the vector table; interrupt line 19).
constexpr uint32_t kIntTimer0A = 35;

// Peripheral identifiers: the tag in the top half, class and instance in the bottom half.
constexpr uint32_t kPeriphIdTag = 0xF0000000;
constexpr uint32_t kPeriphIdTagMask = 0xFFFF0000;
constexpr uint32_t PeriphId(uint32_t ui32Class, uint32_t ui32Instance) {
    return kPeriphIdTag | (ui32Class << 8) | ui32Instance;
}
// True for a word of the identifiers' form; its bottom half then says which peripheral.
constexpr bool IsPeriphId(uint32_t ui32Id) { return (ui32Id & kPeriphIdTagMask) == kPeriphIdTag; }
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

// System control's clock registers, by offset in the system-control block, and their fields.
namespace clock {
constexpr uint32_t kCapability = 0x010;     // device capability register
constexpr uint32_t kConfig = 0x060;         // first clock configuration register
constexpr uint32_t kConfig2 = 0x070;        // second clock configuration register (override)
constexpr uint32_t kPllMultiplier = 0x160;  // PLL multiplier register
constexpr uint32_t kPllPreDivider = 0x164;  // PLL pre-divider register

// First clock configuration register; the clock-setting service takes its clock word in this
// layout.
constexpr uint32_t kOscSourceShift = 4;  // bits 5:4, oscillator source code
constexpr uint32_t kOscSourceMask = 0x3;
constexpr uint32_t kOscMain = 0;       // source code 0: the main oscillator, at the crystal's rate
constexpr uint32_t kCrystalShift = 6;  // bits 10:6, crystal code (index of the crystal table)
constexpr uint32_t kCrystalMask = 0x1F;
constexpr uint32_t kCrystal16MHz = 0x15;
constexpr uint32_t kPllBypass = 1u << 11;  // same position in both registers
constexpr uint32_t kUseDivider = 1u << 22;
constexpr uint32_t kSysDivShift = 23;  // bits 26:23, system divider: divides by its value + 1
constexpr uint32_t kSysDivMask = 0xF;

// Second clock configuration register.
constexpr uint32_t kOverride = 1u << 31;     // its fields replace the first register's
constexpr uint32_t kFineDivider = 1u << 30;  // divide the doubled PLL output by bits 28:22 + 1
constexpr uint32_t kOscSource2Shift = 4;     // bits 6:4
constexpr uint32_t kOscSource2Mask = 0x7;
constexpr uint32_t kSysDiv2Shift = 23;  // bits 28:23
constexpr uint32_t kSysDiv2Mask = 0x3F;
constexpr uint32_t kFineDivShift = 22;  // bits 28:22
constexpr uint32_t kFineDivMask = 0x7F;

// PLL multiplier register: integer part in bits 9:0, fraction in 1/1024 in bits 19:10.
constexpr uint32_t kPllIntegerMask = 0x3FF;
constexpr uint32_t kPllFractionShift = 10;
constexpr uint32_t kPllFractionMask = 0x3FF;
constexpr uint32_t kPllFractionBits = 10;  // the fraction counts 1/2^10ths
// PLL pre-divider register: two fields, bits 4:0 and bits 12:8, each divides by its value + 1.
constexpr uint32_t kPreDividerMask = 0x1F;
constexpr uint32_t kPreDivider2Shift = 8;
// Device capability register: bits 15:12, maximum-frequency code.
constexpr uint32_t kMaxFreqShift = 12;
constexpr uint32_t kMaxFreqMask = 0xF;
}  // namespace clock

// A timer's registers, by offset in its block, and the mode word of the timer-mode service.
namespace timer {
constexpr uint32_t kHalfACount = 0x48;  // half A's count register (the captured count)
constexpr uint32_t kHalfBCount = 0x4C;
// In capture mode a half counts 24 bits (its 16-bit count with the 8-bit prescaler on top) and
// wraps from 0xFFFFFF to 0.
constexpr uint32_t kCountMask = 0xFFFFFF;

// Mode word: the timer's configuration in bits 31:24, half B's mode in bits 15:8, half A's in 7:0.
constexpr uint32_t kModeConfigShift = 24;
constexpr uint32_t kModeHalfBShift = 8;
constexpr uint32_t kModeHalfMask = 0xFF;
constexpr uint32_t kConfigSplit = 0x04;  // two half-width timers
// A half's mode: capture in bits 1:0, edge times (not edge counts), counting up.
constexpr uint32_t kModeCapture = 0x3;
constexpr uint32_t kModeEdgeTime = 1u << 2;
constexpr uint32_t kModeCountUp = 1u << 4;

// The half selector the timer services take: this value names half A, every other half B.
constexpr uint32_t kHalfA = 0xFF;
// The edges a half captures on, as the capture-edge service takes them and the control register
// holds them (bits 3:2 for half A, bits 11:10 for half B).
constexpr uint32_t kEdgeRising = 0;
constexpr uint32_t kEdgeFalling = 1;
constexpr uint32_t kEdgeBoth = 3;
// Interrupt sources, one bit each in the mask, status and clear registers: half A's capture event.
constexpr uint32_t kCaptureEventA = 1u << 2;
}  // namespace timer

// A UART's clock-source register.
namespace uart {
constexpr uint32_t kClockSourceInternal = 5;  // the internal 16 MHz oscillator instead of the system clock
}  // namespace uart

// Pin-function words, as the pin-routing service takes them: the port's index in bits 31:16, the
// pin's field in the port-control register (4 x pin, its shift) in bits 15:8, the function code in
// bits 7:0.
namespace pin {
constexpr uint32_t Function(uint32_t ui32Port, uint32_t ui32Pin, uint32_t ui32Code) {
    return (ui32Port << 16) | ((4 * ui32Pin) << 8) | ui32Code;
}
constexpr uint32_t PortOf(uint32_t ui32Word) { return ui32Word >> 16; }
constexpr uint32_t ShiftOf(uint32_t ui32Word) { return (ui32Word >> 8) & 0xFF; }
constexpr uint32_t CodeOf(uint32_t ui32Word) { return ui32Word & 0xFF; }
constexpr uint32_t kCodeMask = 0xF;  // a function code's field in the port-control register

constexpr uint32_t kPA0Uart0Rx = Function(0, 0, 1);
constexpr uint32_t kPA1Uart0Tx = Function(0, 1, 1);
constexpr uint32_t kPF0Timer0CaptureA = Function(5, 0, 7);
}  // namespace pin

// A GPIO port's pin protection, by offset in the port's block.
namespace gpio {
constexpr uint32_t kLock = 0x520;            // takes the unlock value, then opens the commit register
constexpr uint32_t kCommit = 0x524;          // one bit per pin: set lets the pin's protected settings change
constexpr uint32_t kUnlockKey = 0x4C4F434B;  // the only value the lock register accepts
}  // namespace gpio

}  // namespace chip

#endif
