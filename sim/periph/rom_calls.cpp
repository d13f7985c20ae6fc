/*
 * Turns a service id into the function that carries the service out. Each function reaches the
 * models through the RomContext it is given: register loads and stores, the system control block,
 * or a request to look at interrupts. Board::on_rom_slot gathers the argument words, calls the
 * function and puts its result in r0 if the service is listed as returning one. The functions keep
 * no state between calls, so what a service leaves behind is in the models, and the order of its
 * writes is part of its behaviour.
 */
#include "sim/periph/rom_calls.h"

#include <stdexcept>

#include "sim/cpu/armv7m.h"
#include "sim/cpu/scs.h"
#include "sim/periph/gpio.h"
#include "sim/periph/memory_map.h"
#include "sim/periph/sysctl.h"
#include "sim/periph/timer.h"
#include "sim/periph/uart.h"

namespace brindle::sim {
namespace {

// Read-modify-write of a peripheral register as a ROM routine would do it.
void rmw(RomContext& b, uint32_t addr, uint32_t clear, uint32_t set) { b.write(addr, (b.read(addr) & ~clear) | set); }

// Pad drive strengths and pad types the pad service understands.
void pad_config(RomContext& b, uint32_t port, uint32_t pins, uint32_t strength, uint32_t type) {
    // A port has eight pins; without the mask, higher argument bits would be set or cleared in the
    // registers below.
    pins &= 0xFF;
    // A strength outside 1-3 leaves the drive registers as they are, but the pad type is still
    // applied.
    switch (strength) {
        case 1: rmw(b, port + GpioPort::kDr2r, 0, pins); break;  // 2 mA
        case 2: rmw(b, port + GpioPort::kDr4r, 0, pins); break;  // 4 mA
        case 3: rmw(b, port + GpioPort::kDr8r, 0, pins); break;  // 8 mA
        default: break;
    }
    // Pad type: bit 0 open drain, bit 1 weak pull-up, bit 2 weak pull-down, bit 3 digital.
    rmw(b, port + GpioPort::kOdr, pins, (type & 0x1) ? pins : 0);
    // The pins' bits are cleared and set again in one store, so nothing of an earlier pad type
    // stays. Type 0xA, for example, clears ODR and PDR and sets PUR and DEN for the pins.
    rmw(b, port + GpioPort::kPur, pins, (type & 0x2) ? pins : 0);
    rmw(b, port + GpioPort::kPdr, pins, (type & 0x4) ? pins : 0);
    rmw(b, port + GpioPort::kDen, pins, (type & 0x8) ? pins : 0);
}

using A = const uint32_t*;

}  // namespace

// What each service does to the peripheral models.
RomAction rom_action(RomServiceId id) {
    // The switch has no default, so the compiler can warn about a listed service without a case.
    // The lambdas must stay without captures to convert to the plain function pointer RomAction.
    switch (id) {
        case RomServiceId::RomFpuEnableLazyStacking:
            return [](RomContext& b, A) {
                return rmw(b, map::kScsBase + scs::kFpccr, 0, scs::fpccr::kAspen | scs::fpccr::kLspen), 0u;
            };
        case RomServiceId::RomSysCtlSetClock:
            return [](RomContext& b, A a) {
                SysCtl tmp = b.system_control();  // a scratch copy that works out the two register words
                // The live RCC2 is loaded through the context, so the read counts as one the ROM
                // makes.
                tmp.store(SysCtl::kRcc2, b.read(map::kSysCtlBase + SysCtl::kRcc2));
                tmp.set_clock(a[0]);
                // Each of these writes makes the live block decode its clock again: first with the
                // override off and the old RCC, then with the new RCC. Both are needed, since RCC
                // does not choose the source while the override is set.
                b.write(map::kSysCtlBase + SysCtl::kRcc2, tmp.stored(SysCtl::kRcc2));
                b.write(map::kSysCtlBase + SysCtl::kRcc, tmp.stored(SysCtl::kRcc));
                return 0u;
            };
        case RomServiceId::RomSysCtlIsPeripheralPresent:
            return [](RomContext& b, A a) { return b.system_control().present(a[0]) ? 1u : 0u; };
        case RomServiceId::RomSysCtlEnablePeripheral:
            return [](RomContext& b, A a) { return b.system_control().enable(a[0]), 0u; };
        case RomServiceId::RomGpioSelectPinFunction:
            return [](RomContext& b, A a) {
                namespace pin = chip::pin;
                const uint32_t port = pin::PortOf(a[0]), shift = pin::ShiftOf(a[0]);
                const uint32_t code = pin::CodeOf(a[0]) & pin::kCodeMask;
                // A pin word naming a port the map lacks changes nothing, and the shift test keeps
                // the shifts below 32, past which C++ leaves them undefined.
                if (port < map::kGpioPorts && shift < 32)
                    rmw(b, map::gpio_base(port) + GpioPort::kPctl, pin::kCodeMask << shift, code << shift);
                return 0u;
            };
        case RomServiceId::RomGpioSetPinsForUart:
            return [](RomContext& b, A a) {
                rmw(b, a[0] + GpioPort::kAfsel, 0, a[1] & 0xFF);
                // Strength 1 and type 0x8 mean 2 mA, digital, with no pulls and no open drain.
                pad_config(b, a[0], a[1], 1, 0x8);
                return 0u;
            };
        case RomServiceId::RomGpioSetPinsForTimer:
            return [](RomContext& b, A a) {
                // Clearing the direction bits makes the pins inputs, a step the UART service does
                // not take.
                rmw(b, a[0] + GpioPort::kDir, a[1] & 0xFF, 0);
                rmw(b, a[0] + GpioPort::kAfsel, 0, a[1] & 0xFF);
                pad_config(b, a[0], a[1], 1, 0x8);
                return 0u;
            };
        case RomServiceId::RomGpioSetPadConfig:
            return [](RomContext& b, A a) { return pad_config(b, a[0], a[1], a[2], a[3]), 0u; };
        case RomServiceId::RomUartSetClockSource:
            return [](RomContext& b, A a) { return b.write(a[0] + Uart::kCc, a[1]), 0u; };
        case RomServiceId::RomUartSetBaudAndFormat:
            return [](RomContext& b, A a) {
                // Stop the UART, program the divisor rounded to 1/64 and the frame, leave it stopped.
                rmw(b, a[0] + Uart::kCtl, Uart::kCtlUarten, 0);
                // The divisor is clock / (16 * baud), so in 64ths it is clock * 4 / baud. Working
                // in halves of that, adding one and halving rounds to nearest. With 16 MHz and
                // 115200 baud, 128000000 / 115200 gives 1111, then 1112 / 2 = 556, which splits
                // into IBRD 8 and FBRD 44. The product is 64 bits wide so that no clock argument
                // overflows it, and a baud of 0 gives divisor 0 instead of a division by zero.
                const uint64_t div64 = a[2] ? (uint64_t{a[1]} * 8 / a[2] + 1) / 2 : 0;
                b.write(a[0] + Uart::kIbrd, static_cast<uint32_t>(div64 >> 6));
                b.write(a[0] + Uart::kFbrd, static_cast<uint32_t>(div64 & 63));
                // Line control is written after the divisor because a UART of this kind takes a
                // new divisor into use on this write.
                b.write(a[0] + Uart::kLcrh, a[3] & 0xFF);
                return 0u;
            };
        case RomServiceId::RomUartEnable:
            return [](RomContext& b, A a) {
                return rmw(b, a[0] + Uart::kCtl, 0, Uart::kCtlUarten | Uart::kCtlTxe | Uart::kCtlRxe), 0u;
            };
        // The waiting and the write are done by the ROM code behind this entry.
        case RomServiceId::RomUartWriteChar: return [](RomContext&, A) { return 0u; };
        // The slot's own "cpsie i" opens the interrupt mask; the run stops so that it is looked at.
        case RomServiceId::RomIntEnableGlobal: return [](RomContext& b, A) { return b.look_at_interrupts(), 0u; };
        case RomServiceId::RomIntEnableLine:
            return [](RomContext& b, A a) {
                // The argument is an exception number, so system exceptions and numbers past the
                // last line are ignored.
                if (a[0] >= exc::kFirstIrq && a[0] < exc::kFirstIrq + map::kNumIrqLines) {
                    const uint32_t line = a[0] - exc::kFirstIrq;
                    b.write(map::kScsBase + scs::kIser + 4 * (line / 32), 1u << (line % 32));
                }
                return 0u;
            };
        case RomServiceId::RomTimerSetMode:
            return [](RomContext& b, A a) {
                rmw(b, a[0] + Timer::kCtl, Timer::kCtlTaen | Timer::kCtlTben,
                    0);  // both halves stopped while reconfigured
                using namespace chip::timer;
                // One mode word carries all three registers' values. The timer stays stopped
                // afterwards until RomTimerStart sets an enable bit.
                b.write(a[0] + Timer::kCfg, a[1] >> kModeConfigShift);
                b.write(a[0] + Timer::kTamr, a[1] & kModeHalfMask);
                b.write(a[0] + Timer::kTbmr, (a[1] >> kModeHalfBShift) & kModeHalfMask);
                return 0u;
            };
        case RomServiceId::RomTimerSetCaptureEdge:
            return [](RomContext& b, A a) {
                const Field edges = a[1] == chip::timer::kHalfA ? Timer::kCtlTaevent : Timer::kCtlTbevent;
                // The old edge code is cleared in the same store, so its bits cannot mix with the
                // new one.
                rmw(b, a[0] + Timer::kCtl, edges.mask(), edges.of(a[2]));
                return 0u;
            };
        case RomServiceId::RomTimerEnableInterrupt:
            return [](RomContext& b, A a) { return rmw(b, a[0] + Timer::kImr, 0, a[1]), 0u; };
        case RomServiceId::RomTimerStart:
            return [](RomContext& b, A a) {
                return rmw(b, a[0] + Timer::kCtl, 0, a[1] == chip::timer::kHalfA ? Timer::kCtlTaen : Timer::kCtlTben),
                       0u;
            };
        case RomServiceId::RomTimerClearInterrupt:
            // One bits clear and zero bits do nothing, so no read is needed first.
            return [](RomContext& b, A a) { return b.write(a[0] + Timer::kIcr, a[1]), 0u; };
    }
    // Reached only by a value that matches no case, such as an integer cast to the enum.
    throw std::logic_error("ROM service without an action");
}

}  // namespace brindle::sim
