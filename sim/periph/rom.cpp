#include "sim/periph/rom.h"

#include <stdexcept>

#include "sim/board.h"
#include "sim/cpu/armv7m.h"
#include "sim/periph/gpio.h"
#include "sim/periph/timer.h"
#include "sim/periph/uart.h"

namespace brindle::sim {
namespace {

using armv7m::kBxLr, armv7m::kNop, armv7m::kCpsieI, armv7m::kSelfBranch;

// Read-modify-write of a peripheral register as a ROM routine would do it.
void rmw(Board& b, uint32_t addr, uint32_t clear, uint32_t set) { b.rom_write(addr, (b.rom_read(addr) & ~clear) | set); }

// Pad drive strengths and pad types the pad service understands.
void pad_config(Board& b, uint32_t port, uint32_t pins, uint32_t strength, uint32_t type) {
    pins &= 0xFF;
    switch (strength) {
        case 1: rmw(b, port + GpioPort::kDr2r, 0, pins); break;  // 2 mA
        case 2: rmw(b, port + GpioPort::kDr4r, 0, pins); break;  // 4 mA
        case 3: rmw(b, port + GpioPort::kDr8r, 0, pins); break;  // 8 mA
        default: break;
    }
    // Pad type: bit 0 open drain, bit 1 weak pull-up, bit 2 weak pull-down, bit 3 digital.
    rmw(b, port + GpioPort::kOdr, pins, (type & 0x1) ? pins : 0);
    rmw(b, port + GpioPort::kPur, pins, (type & 0x2) ? pins : 0);
    rmw(b, port + GpioPort::kPdr, pins, (type & 0x4) ? pins : 0);
    rmw(b, port + GpioPort::kDen, pins, (type & 0x8) ? pins : 0);
}

std::vector<RomService> make_services() {
    using A = const uint32_t*;
    return {
        {"RomFpuEnableLazyStacking", 26, 4, 0, false,
         [](Board& b, A) { return rmw(b, map::kScsBase + scs::kFpccr, 0, 0xC0000000u), 0u; }},
        {"RomSysCtlSetClock", 13, 23, 1, false,
         [](Board& b, A a) {
             SysCtl tmp;
             tmp.set_reg(SysCtl::kRcc2, b.rom_read(map::kSysCtlBase + SysCtl::kRcc2));
             tmp.set_clock(a[0]);
             b.rom_write(map::kSysCtlBase + SysCtl::kRcc2, tmp.reg(SysCtl::kRcc2));
             b.rom_write(map::kSysCtlBase + SysCtl::kRcc, tmp.reg(SysCtl::kRcc));
             return 0u;
         }},
        {"RomSysCtlIsPeripheralPresent", 13, 4, 1, true,
         [](Board& b, A a) { return b.sysctl().present(a[0]) ? 1u : 0u; }},
        {"RomSysCtlEnablePeripheral", 13, 6, 1, false, [](Board& b, A a) { return b.sysctl().enable(a[0]), 0u; }},
        {"RomGpioSelectPinFunction", 4, 26, 1, false,
         [](Board& b, A a) {
             const uint32_t port = a[0] >> 16, shift = (a[0] >> 8) & 0xFF, code = a[0] & 0xF;
             if (port < 6 && shift < 32) rmw(b, map::gpio_base(port) + GpioPort::kPctl, 0xFu << shift, code << shift);
             return 0u;
         }},
        {"RomGpioSetPinsForUart", 4, 21, 2, false,
         [](Board& b, A a) {
             rmw(b, a[0] + GpioPort::kAfsel, 0, a[1] & 0xFF);
             pad_config(b, a[0], a[1], 1, 0x8);
             return 0u;
         }},
        {"RomGpioSetPinsForTimer", 4, 20, 2, false,
         [](Board& b, A a) {
             rmw(b, a[0] + GpioPort::kDir, a[1] & 0xFF, 0);
             rmw(b, a[0] + GpioPort::kAfsel, 0, a[1] & 0xFF);
             pad_config(b, a[0], a[1], 1, 0x8);
             return 0u;
         }},
        {"RomGpioSetPadConfig", 4, 5, 4, false,
         [](Board& b, A a) { return pad_config(b, a[0], a[1], a[2], a[3]), 0u; }},
        {"RomUartSetClockSource", 1, 31, 2, false,
         [](Board& b, A a) { return b.rom_write(a[0] + Uart::kCc, a[1]), 0u; }},
        {"RomUartSetBaudAndFormat", 1, 5, 4, false,
         [](Board& b, A a) {
             // Stop the UART, program the divisor rounded to 1/64 and the frame, leave it stopped.
             rmw(b, a[0] + Uart::kCtl, 0x1, 0);
             const uint64_t div64 = a[2] ? (uint64_t{a[1]} * 8 / a[2] + 1) / 2 : 0;
             b.rom_write(a[0] + Uart::kIbrd, static_cast<uint32_t>(div64 >> 6));
             b.rom_write(a[0] + Uart::kFbrd, static_cast<uint32_t>(div64 & 63));
             b.rom_write(a[0] + Uart::kLcrh, a[3] & 0xFF);
             return 0u;
         }},
        {"RomUartEnable", 1, 7, 1, false, [](Board& b, A a) { return rmw(b, a[0] + Uart::kCtl, 0, 0x301), 0u; }},
        // The waiting and the write are done by the ROM code behind this entry.
        {"RomUartWriteChar", 1, 0, 2, false, [](Board&, A) { return 0u; }},
        // The slot's own "cpsie i" opens the interrupt mask.
        {"RomIntEnableGlobal", 14, 1, 0, false, [](Board& b, A) { return b.request_stop(), 0u; }},
        {"RomIntEnableLine", 14, 0, 1, false,
         [](Board& b, A a) {
             if (a[0] >= map::kIrqBase && a[0] < map::kIrqBase + map::kNumIrqLines) {
                 const uint32_t line = a[0] - map::kIrqBase;
                 b.rom_write(map::kScsBase + scs::kIser + 4 * (line / 32), 1u << (line % 32));
             }
             return 0u;
         }},
        {"RomTimerSetMode", 11, 3, 2, false,
         [](Board& b, A a) {
             rmw(b, a[0] + Timer::kCtl, 0x101, 0);  // both halves stopped while reconfigured
             b.rom_write(a[0] + Timer::kCfg, a[1] >> 24);
             b.rom_write(a[0] + Timer::kTamr, a[1] & 0xFF);
             b.rom_write(a[0] + Timer::kTbmr, (a[1] >> 8) & 0xFF);
             return 0u;
         }},
        {"RomTimerSetCaptureEdge", 11, 6, 3, false,
         [](Board& b, A a) {
             const uint32_t shift = a[1] == 0xFF ? 2 : 10;
             rmw(b, a[0] + Timer::kCtl, 0x3u << shift, (a[2] & 0x3) << shift);
             return 0u;
         }},
        {"RomTimerEnableInterrupt", 11, 19, 2, false,
         [](Board& b, A a) { return rmw(b, a[0] + Timer::kImr, 0, a[1]), 0u; }},
        {"RomTimerStart", 11, 1, 2, false,
         [](Board& b, A a) { return rmw(b, a[0] + Timer::kCtl, 0, a[1] == 0xFF ? 0x1u : 0x100u), 0u; }},
        {"RomTimerClearInterrupt", 11, 0, 2, false,
         [](Board& b, A a) { return b.rom_write(a[0] + Timer::kIcr, a[1]), 0u; }},
    };
}

}  // namespace

Rom::Rom() : services_(make_services()), image_(map::kRomSize, 0) {
    // Module tables, reached through the API table.
    for (const auto& s : services_) put32(map::kRomApiTable + 4 * s.module, kModuleTables + 0x80 * s.module);
    uint32_t body = kBodies;
    for (size_t i = 0; i < services_.size(); ++i) {
        const auto& s = services_[i];
        const uint32_t slot = kSlots + 4 * static_cast<uint32_t>(i);
        put32(kModuleTables + 0x80 * s.module + 4 * s.entry, slot | 1u);
        if (std::string(s.name) == "RomIntEnableGlobal") {
            put16(slot, kCpsieI);
            put16(slot + 2, kBxLr);
        } else if (std::string(s.name) == "RomUartWriteChar") {
            // b body: wait while the transmit FIFO is full, then write the data register.
            const int32_t off = (static_cast<int32_t>(body) - static_cast<int32_t>(slot + 4)) / 2;
            put16(slot, static_cast<uint16_t>(0xE000 | (off & 0x7FF)));
            put16(slot + 2, kNop);
            put16(body + 0, 0x6982);  // ldr  r2, [r0, #0x18]   flag register
            put16(body + 2, 0x0692);  // lsls r2, r2, #26       transmit-FIFO-full bit into N
            put16(body + 4, 0xD4FC);  // bmi  body              full: poll again
            put16(body + 6, 0x6001);  // str  r1, [r0]          data register
            put16(body + 8, kBxLr);
            body += 0x10;
        } else {
            put16(slot, kBxLr);
            put16(slot + 2, kNop);
        }
    }
    put16(kCallReturn, kSelfBranch);
}

void Rom::put16(uint32_t addr, uint16_t v) {
    const uint32_t off = addr - map::kRomBase;
    image_.at(off) = uint8_t(v);
    image_.at(off + 1) = uint8_t(v >> 8);
}

void Rom::put32(uint32_t addr, uint32_t v) {
    put16(addr, uint16_t(v));
    put16(addr + 2, uint16_t(v >> 16));
}

int Rom::service_at(uint32_t addr) const {
    if (addr < kSlots || addr >= slot_end() || (addr - kSlots) % 4) return -1;
    return static_cast<int>((addr - kSlots) / 4);
}

uint32_t Rom::entry_of(const std::string& name) const {
    for (size_t i = 0; i < services_.size(); ++i)
        if (name == services_[i].name) return kSlots + 4 * static_cast<uint32_t>(i);
    throw std::out_of_range("no ROM service " + name);
}

}  // namespace brindle::sim
