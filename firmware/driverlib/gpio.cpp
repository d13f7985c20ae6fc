// GPIO pin unlock.
#include "driverlib/gpio.h"

#include "driverlib/chip.h"
#include "driverlib/hw.h"

namespace {

using chip::gpio::kCommit;
using chip::gpio::kLock;
using chip::gpio::kUnlockKey;

}  // namespace

extern "C" void GPIOUnlockPin(uint32_t ui32Port, uint8_t ui8Pins) {
    HwWrite32(ui32Port + kLock, kUnlockKey);

    // Only ever set commit bits: pins that other code has committed must stay committed. The port is
    // deliberately left unlocked afterwards.
    HwWrite32(ui32Port + kCommit, HwRead32(ui32Port + kCommit) | ui8Pins);
}
