// Echo: every byte that arrives on UART0 goes back out. UART0 is set up as the console is (PA0 and
// PA1, 115200 baud 8N1 from the 16 MHz internal oscillator); its receive interrupt (the FIFO half
// full, or the receive timeout after a shorter burst) drains the receive FIFO into a ring, and the
// main loop sends what the ring holds.
#include "driverlib/rom.h"
#include "io.h"
#include "wiring.h"

namespace {
constexpr uint32_t kRingSize = 256;
// Line control: eight data bits (bits 6:5 = 3), one stop bit, no parity.
constexpr uint32_t kFrame8N1 = 0x60;
volatile uint8_t g_ui8Ring[kRingSize];
volatile uint32_t g_ui32Head, g_ui32Tail;  // bytes put in and taken out so far
}  // namespace

extern "C" void Uart0Handler() {
    HwWrite32(chip::kUart0 + io::kUartIcr, io::kUartIntRx | io::kUartIntRxTimeout);
    while (!(HwRead32(chip::kUart0 + io::kUartFr) & io::kUartFrRxEmpty)) {
        const uint32_t ui32Head = g_ui32Head;
        g_ui8Ring[ui32Head % kRingSize] = static_cast<uint8_t>(HwRead32(chip::kUart0 + io::kUartDr));
        g_ui32Head = ui32Head + 1;
    }
}

int main() {
    RomSysCtlEnablePeripheral(chip::kPeriphUart0);
    RomSysCtlEnablePeripheral(chip::kPeriphGpioA);
    RomGpioSelectPinFunction(wiring::kPinPA0UartRx);
    RomGpioSelectPinFunction(wiring::kPinPA1UartTx);
    RomGpioSetPinsForUart(chip::kGpioPortA, wiring::kPins0And1);
    RomUartSetClockSource(chip::kUart0, wiring::kUartClockInternal16MHz);
    RomUartSetBaudAndFormat(chip::kUart0, wiring::kConsoleClockHz, wiring::kConsoleBaud, kFrame8N1);
    RomUartEnable(chip::kUart0);
    HwWrite32(chip::kUart0 + io::kUartIm, io::kUartIntRx | io::kUartIntRxTimeout);
    RomIntEnableLine(io::kIntUart0);
    RomIntEnableGlobal();
    for (;;) {
        const uint32_t ui32Tail = g_ui32Tail;
        if (ui32Tail != g_ui32Head) {
            RomUartWriteChar(chip::kUart0, g_ui8Ring[ui32Tail % kRingSize]);
            g_ui32Tail = ui32Tail + 1;
        }
    }
}
