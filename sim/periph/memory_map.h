#pragma once
// Where things are on this microcontroller, as the firmware and the board's ROM see them. The
// peripheral blocks and identifiers come from the firmware's own chip header, so both sides name
// each address once.
#include <cstdint>

#include "firmware/driverlib/chip.h"
#include "firmware/driverlib/rom_services.def"  // for the ROM API table's address
#include "sim/cpu/armv7m.h"

namespace brindle::sim::map {

inline constexpr uint32_t kFlashBase = 0x00000000, kFlashSize = 256 * 1024;
inline constexpr uint32_t kRamBase = 0x20000000, kRamSize = 32 * 1024;
inline constexpr uint32_t kRomBase = 0x01000000, kRomSize = 64 * 1024;
inline constexpr uint32_t kRomApiTable = ROM_API_TABLE;  // word k: service table of module k
inline constexpr uint32_t kScsBase = 0xE000E000, kScsSize = 0x1000;

// A block of the address space: size bytes from base, ending below 4 GiB.
struct Region {
    uint32_t base, size;
    // The first address past it, and its last (for the emulator's ranges, which include both ends).
    constexpr uint32_t end() const { return base + size; }
    constexpr uint32_t last() const { return base + size - 1; }
    constexpr bool contains(uint32_t addr) const { return addr - base < size; }
    // All of [addr, addr + len) lies inside (an empty range at the end included).
    constexpr bool contains(uint32_t addr, uint64_t len) const { return addr >= base && addr + len <= uint64_t{end()}; }
    // Some of [addr, addr + len) lies inside.
    constexpr bool overlaps(uint32_t addr, uint64_t len) const { return addr < end() && addr + len > base; }
};
inline constexpr Region kFlash{kFlashBase, kFlashSize}, kRam{kRamBase, kRamSize}, kRom{kRomBase, kRomSize},
    kScs{kScsBase, kScsSize};
static_assert(kFlash.end() > kFlash.base && kRam.end() > kRam.base && kRom.end() > kRom.base &&
              kScs.end() > kScs.base);  // none wraps past 4 GiB
// Where code can run from: what the emulator translates, and so what a change to code invalidates.
inline constexpr Region kCodeRegions[] = {kFlash, kRom};
constexpr bool in_code(uint32_t addr) {
    for (const Region& r : kCodeRegions)
        if (r.contains(addr)) return true;
    return false;
}
constexpr bool overlaps_code(uint32_t addr, uint64_t len) {
    for (const Region& r : kCodeRegions)
        if (r.overlaps(addr, len)) return true;
    return false;
}

inline constexpr uint32_t kSysCtlBase = chip::kSysCtl;
inline constexpr uint32_t kGpioABase = chip::kGpioPortA;  // ports A-D, one 4 KiB block each
inline constexpr uint32_t kGpioEBase = 0x40024000;        // ports E-F at 0x40024000 + 0x1000 * (n - 4)
inline constexpr uint32_t kUart0Base = chip::kUart0;      // UART n in the n-th 4 KiB block from here
inline constexpr uint32_t kTimer0Base = chip::kTimer0;

inline constexpr uint32_t gpio_base(unsigned port) {
    return port < 4 ? kGpioABase + 0x1000 * port : kGpioEBase + 0x1000 * (port - 4);
}
inline constexpr uint32_t uart_base(unsigned n) { return kUart0Base + 0x1000 * n; }
inline constexpr unsigned kGpioPorts = 6, kUarts = 3;  // ports A-F, UARTs 0-2

// Peripheral identifiers, as the firmware's chip header composes them.
inline constexpr uint32_t kClassTimer = chip::kClassTimer, kClassGpio = chip::kClassGpio, kClassUart = chip::kClassUart;
inline constexpr uint32_t periph_id(uint32_t cls, uint32_t inst) { return chip::PeriphId(cls, inst); }

inline constexpr unsigned kTimer0AException = chip::kIntTimer0A;
inline constexpr unsigned kTimer0AIrqLine = kTimer0AException - exc::kFirstIrq;
inline constexpr unsigned kNumIrqLines = 139;
// The interrupt lines of UARTs 0-2.
inline constexpr unsigned kUartIrqLines[kUarts] = {5, 6, 33};

}  // namespace brindle::sim::map
