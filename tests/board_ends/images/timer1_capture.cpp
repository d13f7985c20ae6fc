// A firmware that measures with timer 1 instead of timer 0: it asks the ROM to clock it, then
// configures it by its registers, in the 4 KiB block after timer 0's. The board carries timer 0
// only: the clock request changes nothing and the first register access meets no block.
#include "image.h"

namespace {
constexpr uint32_t kTimer1 = chip::kTimer0 + 0x1000;
constexpr uint32_t kPeriphTimer1 = chip::PeriphId(chip::kClassTimer, 1);
constexpr uint32_t kTimerConfig = 0x000;     // the configuration register, at the block's base
constexpr uint32_t kSplitIntoHalves = 0x04;  // two half-width timers
}  // namespace

extern "C" __attribute__((noinline)) void start_timer1() {
    RomSysCtlEnablePeripheral(kPeriphTimer1);
    HwWrite32(kTimer1 + kTimerConfig, kSplitIntoHalves);
}

int main() {
    start_timer1();
    rest();
}
