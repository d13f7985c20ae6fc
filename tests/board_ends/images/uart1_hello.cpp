// A firmware that talks on UART1 instead of UART0: brought up through the ROM services, two
// characters through the character-output service and one stored straight into the data register.
// The board models UART1's registers, but its lines lead nowhere: only UART0 has a serial line.
#include "image.h"

namespace {
constexpr uint32_t kUartData = 0x000;          // data register, at the block's base
constexpr uint32_t kFrame8N1 = 0x60;           // 8 data bits, no parity, one stop bit
constexpr uint32_t kInternalOscHz = 16000000;  // the clock out of reset
}  // namespace

int main() {
    if (!RomSysCtlIsPeripheralPresent(chip::kPeriphUart1)) rest();
    RomSysCtlEnablePeripheral(chip::kPeriphUart1);
    RomUartSetBaudAndFormat(chip::kUart1, kInternalOscHz, 115200, kFrame8N1);
    RomUartEnable(chip::kUart1);
    RomUartWriteChar(chip::kUart1, 'h');
    RomUartWriteChar(chip::kUart1, 'i');
    HwWrite8(chip::kUart1 + kUartData, '!');
    rest();
}
