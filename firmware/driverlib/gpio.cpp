// GPIO pin unlock.
#include "driverlib/gpio.h"

#include "driverlib/hw.h"

namespace {

// Register offsets within a GPIO port's block.
constexpr uint32_t kLock = 0x520;    // takes the unlock value, then opens the commit register
constexpr uint32_t kCommit = 0x524;  // one bit per pin: set lets the pin's protected settings change

// The only value the lock register accepts.
constexpr uint32_t kUnlockKey = 0x4C4F434B;

}  // namespace

extern "C" void GPIOUnlockPin(uint32_t ui32Port, uint8_t ui8Pins) {
    HwWrite32(ui32Port + kLock, kUnlockKey);

    // Only ever set commit bits: pins that other code has committed must stay committed. The port is
    // deliberately left unlocked afterwards.
    HwWrite32(ui32Port + kCommit, HwRead32(ui32Port + kCommit) | ui8Pins);
}
