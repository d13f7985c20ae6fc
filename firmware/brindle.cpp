// brindle: measures the time between rising edges on PF0 and reports it on UART0.
//
// Timer 0 half A runs as an edge-time capture counter on PF0: at every rising edge it latches its count
// and raises interrupt 35. The handler turns the latest two latched counts into an interval in timer
// ticks and hands it to the main loop through three shared variables; the main loop converts it into
// whole milliseconds with the current system clock rate and prints it. Everything slow (the clock query,
// the divisions, the output) runs in the main loop, never in the handler.
#include <stdint.h>

#include "driverlib/chip.h"
#include "driverlib/gpio.h"
#include "driverlib/rom.h"
#include "driverlib/sysctl.h"
#include "driverlib/timer.h"
#include "utils/uartstdio.h"
#include "wiring.h"

namespace {

using chip::kGpioPortA;
using chip::kGpioPortF;
using chip::kIntTimer0A;
using chip::kPeriphGpioA;
using chip::kPeriphGpioF;
using chip::kPeriphTimer0;
using chip::kPeriphUart0;
using chip::kTimer0;
using chip::kUart0;
using namespace wiring;

constexpr uint32_t kPadDrive2mA = 1;
constexpr uint32_t kPadPushPullWeakPullUp = 0x0A;

// Timer 0 split into two half-width timers; half A an edge-time capture counting up.
constexpr uint32_t kTimerSplitCaptureUp =
    (chip::timer::kConfigSplit << chip::timer::kModeConfigShift) |
    (chip::timer::kModeCapture | chip::timer::kModeEdgeTime | chip::timer::kModeCountUp);
static_assert(kTimerSplitCaptureUp == 0x04000017, "the mode word the timer-mode service is called with");
constexpr uint32_t kTimerHalfA = chip::timer::kHalfA;
constexpr uint32_t kEdgeRising = chip::timer::kEdgeRising;

// A captured count is a 24-bit up-count that wraps to 0.
constexpr uint32_t kCountMask = chip::timer::kCountMask;

}  // namespace

extern "C" {

// Hand-over between the capture interrupt and the report loop; single aligned accesses only.
volatile uint8_t g_bFlags;          // non-zero while an interval waits to be reported
volatile uint32_t g_ui32EdgeCount;  // the latest interval, in timer ticks
volatile uint32_t g_ui32LastCount;  // the count captured at the previous edge

// Kept out of line: it is the routine the capture interrupt is known to run.
__attribute__((noipa)) void ProcessInterrupt(void) {
    const uint32_t ui32RawEdgeCount = TimerValueGet(kTimer0, kTimerHalfA);

    // The counter wraps every 2^24 ticks, so the distance from the previous capture is the difference
    // modulo 2^24; across the wrap this is new + 2^24 - previous, exact to the tick.
    g_ui32EdgeCount = (ui32RawEdgeCount - g_ui32LastCount) & kCountMask;
    g_ui32LastCount = ui32RawEdgeCount;
    g_bFlags = 1;
}

void Timer0AIntHandler(void) {
    // Clear the capture event before reading the count, so an edge that arrives meanwhile raises the
    // interrupt again instead of being lost.
    RomTimerClearInterrupt(kTimer0, kCaptureEventA);
    ProcessInterrupt();
}

// Kept out of line, like ProcessInterrupt, so the console bring-up stays a routine of its own.
__attribute__((noipa)) void ConfigureUART(void) {
    RomSysCtlEnablePeripheral(kPeriphGpioA);
    RomSysCtlEnablePeripheral(kPeriphUart0);
    RomGpioSelectPinFunction(kPinPA0UartRx);
    RomGpioSelectPinFunction(kPinPA1UartTx);
    RomGpioSetPinsForUart(kGpioPortA, kPins0And1);

    // The UART runs from the internal oscillator whatever the system clock, so its divisor is fixed.
    RomUartSetClockSource(kUart0, kUartClockInternal16MHz);
    UARTStdioConfig(kConsolePort, kConsoleBaud, kConsoleClockHz);
}

}  // extern "C"

int main(void) {
    RomFpuEnableLazyStacking();
    RomSysCtlSetClock(kClock16MHzCrystal);
    ConfigureUART();

    // Nothing may be pending or remembered before the timer can capture.
    g_bFlags = 0;
    g_ui32EdgeCount = 0;
    g_ui32LastCount = 0;

    RomSysCtlEnablePeripheral(kPeriphTimer0);
    RomSysCtlEnablePeripheral(kPeriphGpioF);

    // PF0 comes out of reset locked; it must be committed before it can be rerouted.
    GPIOUnlockPin(kGpioPortF, kPin0);
    RomGpioSetPinsForTimer(kGpioPortF, kPin0);
    RomGpioSelectPinFunction(kPinPF0TimerCapture);
    RomGpioSetPadConfig(kGpioPortF, kPin0, kPadDrive2mA, kPadPushPullWeakPullUp);

    // No source can interrupt until the timer's line and capture event are enabled below.
    RomIntEnableGlobal();
    RomTimerSetMode(kTimer0, kTimerSplitCaptureUp);
    RomTimerSetCaptureEdge(kTimer0, kTimerHalfA, kEdgeRising);
    RomIntEnableLine(kIntTimer0A);
    RomTimerEnableInterrupt(kTimer0, kCaptureEventA);
    RomTimerStart(kTimer0, kTimerHalfA);

    for (;;) {
        while (g_bFlags == 0) {}

        // Take the report at once: an edge captured from here on, even while this report is being
        // printed, sets the flag again and is reported on the next pass instead of being dropped.
        g_bFlags = 0;

        const uint32_t ui32TicksPerMs = SysCtlClockGet() / 1000;
        const uint32_t ui32EdgeCount = g_ui32EdgeCount;

        // A clock below 1 kHz has no whole tick per millisecond; report 0 rather than divide by it.
        const uint32_t ui32EdgeTime = ui32TicksPerMs != 0 ? ui32EdgeCount / ui32TicksPerMs : 0;

        UARTprintf("Time between edges: %d milliseconds\r", ui32EdgeTime);
    }
}
