// A firmware that clocks GPIO port F the way register-level firmware does, by setting the port's bit
// in a clock-gating register of the system-control block, and then makes PF1 an output. The chip
// facts the board is built from give no such register (the board clocks a peripheral when the ROM
// service is asked to), so the write changes nothing and the port's first register access faults,
// as an unclocked port's does on the chip.
#include "image.h"

namespace {
// Stands for the gating register of the GPIO ports, one bit a port; the board models none here.
constexpr uint32_t kGpioClockGate = chip::kSysCtl + 0x6F0;
constexpr uint32_t kPortF = 5;
// The direction and digital-enable registers, where the board's GPIO model has them.
constexpr uint32_t kGpioDir = 0x400, kGpioDen = 0x51C;
constexpr uint32_t kPin1 = 1u << 1;
}  // namespace

extern "C" __attribute__((noinline)) void clock_port_f() {
    HwWrite32(kGpioClockGate, HwRead32(kGpioClockGate) | (1u << kPortF));
}

extern "C" __attribute__((noinline)) void make_pf1_an_output() {
    HwWrite32(chip::kGpioPortF + kGpioDir, kPin1);
    HwWrite32(chip::kGpioPortF + kGpioDen, kPin1);
}

int main() {
    clock_port_f();
    make_pf1_an_output();
    rest();
}
