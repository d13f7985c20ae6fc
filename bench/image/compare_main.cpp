// Comparison image for the benchmark: the firmware's own start-up, drivers and console binding, with the
// formatter a user would reach for in place of the console's: the C library's vsnprintf into a buffer,
// then the console's raw writer, which hands every character to the ROM's character output (a line feed
// as carriage return, line feed). Built twice: with that formatter (BENCH_LIBC_FORMATTER=1) and without
// it, so the difference in size is what the formatter pulls into an image.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "driverlib/chip.h"
#include "driverlib/rom.h"
#include "utils/uartstdio.h"
#include "wiring.h"

#ifndef BENCH_LIBC_FORMATTER
#error "build with -DBENCH_LIBC_FORMATTER=0 or 1"
#endif

using namespace wiring;

extern "C" {

// The vector table names the capture handler. Nothing enables the capture interrupt in this image; should
// it be taken all the same, it is acknowledged so that it does not repeat.
void Timer0AIntHandler(void) { RomTimerClearInterrupt(chip::kTimer0, kCaptureEventA); }

#if BENCH_LIBC_FORMATTER
// The formatted text is assembled here. The library's formatter takes most of the 512-byte stack by
// itself, so the buffer cannot live there as well.
static char g_pcBenchBuf[96];

// Formats into the buffer with the C library, then writes it out like the console does. Output longer
// than the buffer is cut, as vsnprintf cuts it.
__attribute__((noipa)) void BenchPrintf(const char* pcFormat, ...) {
    char* const pcBuf = g_pcBenchBuf;
    va_list vaArgP;
    va_start(vaArgP, pcFormat);
    const int iLen = vsnprintf(pcBuf, sizeof(g_pcBenchBuf), pcFormat, vaArgP);
    va_end(vaArgP);
    if (iLen > 0) {
        const uint32_t ui32Len =
            static_cast<uint32_t>(iLen) < sizeof(g_pcBenchBuf) ? static_cast<uint32_t>(iLen) : sizeof(g_pcBenchBuf) - 1;
        UARTwrite(pcBuf, ui32Len);
    }
}
#else
// The same entry without any formatting or output: the baseline image.
__attribute__((noipa)) void BenchPrintf(const char* pcFormat, ...) { (void)pcFormat; }
#endif

}  // extern "C"

// The firmware's console bring-up, then nothing: the benchmark calls BenchPrintf from outside.
int main(void) {
    RomFpuEnableLazyStacking();
    RomSysCtlSetClock(kClock16MHzCrystal);
    RomSysCtlEnablePeripheral(chip::kPeriphGpioA);
    RomSysCtlEnablePeripheral(chip::kPeriphUart0);
    RomGpioSelectPinFunction(kPinPA0UartRx);
    RomGpioSelectPinFunction(kPinPA1UartTx);
    RomGpioSetPinsForUart(chip::kGpioPortA, kPins0And1);
    RomUartSetClockSource(chip::kUart0, kUartClockInternal16MHz);
    UARTStdioConfig(kConsolePort, kConsoleBaud, kConsoleClockHz);

    for (;;) {}
}
