// Blink: PB0 and PF1 driven as outputs in opposite phase, toggled by the system tick every 50 ms,
// a 10 Hz square wave on each. The core sleeps between ticks.
#include "driverlib/rom.h"
#include "io.h"
#include "wiring.h"

namespace {
constexpr uint32_t kPB0 = 0x01, kPF1 = 0x02;
constexpr uint32_t kTicksPer50ms = 16000000 / 20;
}  // namespace

extern "C" void SysTickHandler() {
    HwWrite32(io::kGpioPortB + io::Data(kPB0), HwRead32(io::kGpioPortB + io::Data(kPB0)) ^ kPB0);
    HwWrite32(chip::kGpioPortF + io::Data(kPF1), HwRead32(chip::kGpioPortF + io::Data(kPF1)) ^ kPF1);
}

int main() {
    RomSysCtlSetClock(wiring::kClock16MHzCrystal);
    RomSysCtlEnablePeripheral(io::kPeriphGpioB);
    RomSysCtlEnablePeripheral(chip::kPeriphGpioF);
    HwWrite32(io::kGpioPortB + io::kGpioDir, kPB0);
    HwWrite32(io::kGpioPortB + io::kGpioDen, kPB0);
    HwWrite32(chip::kGpioPortF + io::kGpioDir, kPF1);
    HwWrite32(chip::kGpioPortF + io::kGpioDen, kPF1);
    HwWrite32(chip::kGpioPortF + io::Data(kPF1), kPF1);  // PF1 starts high, PB0 low
    HwWrite32(io::kSystRvr, kTicksPer50ms - 1);
    HwWrite32(io::kSystCvr, 0);
    HwWrite32(io::kSystCsr, io::kSystEnableInterruptCoreClock);
    for (;;) __asm volatile("wfi");
}
