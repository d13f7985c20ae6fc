#pragma once
// The chip's peripheral blocks and ROM services on their own, independent of what the firmware does
// with them: a board fresh out of reset whose core sits in a loop of the test's own in free flash, so
// the image never runs. Registers are reached three ways: by instructions (little routines of the
// test's own, written into free flash and called), by ROM services (called through the ROM's API
// table, as any program does) and through the debugger's side-effect-free view.
//
// The addresses, offsets and field positions below are written from the chip's register
// descriptions, not taken from the board's code, so a model that drifts from the chip shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"

namespace brindle::model_test {

// Blocks of the chip.
inline constexpr uint32_t kSysCtl = 0x400FE000;
inline constexpr uint32_t kGpioA = 0x40004000, kGpioB = 0x40005000, kGpioC = 0x40006000, kGpioD = 0x40007000,
                          kGpioE = 0x40024000, kGpioF = 0x40025000;
inline constexpr uint32_t kGpio[6] = {kGpioA, kGpioB, kGpioC, kGpioD, kGpioE, kGpioF};
inline constexpr uint32_t kUart0 = 0x4000C000, kUart1 = 0x4000D000, kUart2 = 0x4000E000;
inline constexpr uint32_t kTimer0 = 0x40030000, kTimer1 = 0x40031000;

// Peripheral identifiers for the system-control services: 0xF000 in bits 31:16, class in 15:8,
// instance in 7:0.
constexpr uint32_t periph(uint32_t cls, uint32_t inst) { return 0xF0000000u | (cls << 8) | inst; }
constexpr uint32_t gpio_id(uint32_t port) { return periph(0x08, port); }
constexpr uint32_t uart_id(uint32_t n) { return periph(0x18, n); }
constexpr uint32_t timer_id(uint32_t n) { return periph(0x04, n); }

// System control registers (offsets).
namespace sysctl {
inline constexpr uint32_t kDc1 = 0x010, kRcc = 0x060, kRcc2 = 0x070, kPllFreq0 = 0x160, kPllFreq1 = 0x164;
}

// GPIO port registers (offsets). The data register is a 256-word window: address bits 9:2 say
// which pins an access sees.
namespace gpio {
inline constexpr uint32_t kData = 0x000, kDataAll = 0x3FC, kDir = 0x400, kAfsel = 0x420, kDr2r = 0x500, kDr4r = 0x504,
                          kDr8r = 0x508, kOdr = 0x50C, kPur = 0x510, kPdr = 0x514, kDen = 0x51C, kLock = 0x520,
                          kCr = 0x524, kPctl = 0x52C;
inline constexpr uint32_t kKey = 0x4C4F434B;
}  // namespace gpio

// Timer registers (offsets).
namespace timer {
inline constexpr uint32_t kCfg = 0x00, kTamr = 0x04, kTbmr = 0x08, kCtl = 0x0C, kImr = 0x18, kRis = 0x1C, kMis = 0x20,
                          kIcr = 0x24, kTailr = 0x28, kTar = 0x48, kTbr = 0x4C, kTav = 0x50;
inline constexpr uint32_t kCaptureA = 1u << 2;  // half A's capture event in the mask and status registers
// Control: half A enable bit 0, event bits 3:2; half B enable bit 8, event bits 11:10.
inline constexpr uint32_t kTaEn = 1u << 0, kTbEn = 1u << 8;
// Half A mode: bits 1:0 = 3 capture, bit 2 edge-time, bit 4 counts up.
inline constexpr uint32_t kEdgeTimeUp = 0x17;
inline constexpr uint32_t kSplit = 0x4;
}  // namespace timer

// UART registers (offsets) and flag bits.
namespace uart {
inline constexpr uint32_t kDr = 0x000, kFr = 0x018, kIbrd = 0x024, kFbrd = 0x028, kLcrh = 0x02C, kCtl = 0x030,
                          kCc = 0xFC8;
inline constexpr uint32_t kBusy = 1u << 3, kTxff = 1u << 5, kTxfe = 1u << 7;
inline constexpr uint32_t kUarten = 1u << 0, kTxe = 1u << 8, kRxe = 1u << 9;
// The receive side: receive status / error clear, FIFO level select, interrupt mask, raw and masked
// status, clear; the receive flags, the data register's overrun flag and the interrupt sources.
inline constexpr uint32_t kRsr = 0x004, kIfls = 0x034, kIm = 0x038, kRis = 0x03C, kMis = 0x040, kIcr = 0x044;
inline constexpr uint32_t kRxfe = 1u << 4, kRxff = 1u << 6;
inline constexpr uint32_t kDrOe = 1u << 11, kRsrOe = 1u << 3;
inline constexpr uint32_t kIntRx = 1u << 4, kIntRt = 1u << 6, kIntOe = 1u << 10;
// Line control: bits 6:5 word length - 5, bit 3 two stop bits, bit 1 parity enable.
inline constexpr uint32_t kWlen8 = 3u << 5, kWlen7 = 2u << 5, kWlen5 = 0, kStp2 = 1u << 3, kPen = 1u << 1;
}  // namespace uart

// The core's own registers the services touch.
inline constexpr uint32_t kIser0 = 0xE000E100, kIspr0 = 0xE000E200, kFpccr = 0xE000EF34;

// The ROM services: module table and entry, as listed in the chip's ROM documentation.
struct RomEntry {
    const char* name;
    uint32_t module, entry;
};
inline constexpr RomEntry kRomServices[] = {
    {"RomFpuEnableLazyStacking", 26, 4},
    {"RomSysCtlSetClock", 13, 23},
    {"RomSysCtlIsPeripheralPresent", 13, 4},
    {"RomSysCtlEnablePeripheral", 13, 6},
    {"RomGpioSelectPinFunction", 4, 26},
    {"RomGpioSetPinsForUart", 4, 21},
    {"RomGpioSetPinsForTimer", 4, 20},
    {"RomGpioSetPadConfig", 4, 5},
    {"RomUartSetClockSource", 1, 31},
    {"RomUartSetBaudAndFormat", 1, 5},
    {"RomUartEnable", 1, 7},
    {"RomUartWriteChar", 1, 0},
    {"RomIntEnableGlobal", 14, 1},
    {"RomIntEnableLine", 14, 0},
    {"RomTimerSetMode", 11, 3},
    {"RomTimerSetCaptureEdge", 11, 6},
    {"RomTimerEnableInterrupt", 11, 19},
    {"RomTimerStart", 11, 1},
    {"RomTimerClearInterrupt", 11, 0},
};
inline constexpr uint32_t kRomApiTable = 0x01000010;

class ModelTest : public ::testing::Test {
protected:
    // Free flash, far above the image, for the test's own routines.
    static constexpr uint32_t kCode = 0x00030000;
    static constexpr uint32_t kSpin = kCode, kLdr = kCode + 0x10, kLdrh = kCode + 0x20, kLdrb = kCode + 0x30,
                              kStr = kCode + 0x40, kStrh = kCode + 0x50, kStrb = kCode + 0x60;

    ModelTest() : board(std::make_unique<sim::Board>(BRINDLE_ELF)) { prepare(); }

    // Power-on reset of the whole board (after a fault, say), with the test's routines back in flash.
    void restart() {
        b().reset();
        prepare();
    }
    sim::Board& b() { return *board; }

    // A register read or write by an instruction of the given width (4, 2 or 1 bytes).
    uint32_t cpu_read(uint32_t addr, unsigned width = 4) {
        return b().call_addr(width == 4 ? kLdr : width == 2 ? kLdrh : kLdrb, {addr}, 1000);
    }
    void cpu_write(uint32_t addr, uint32_t value, unsigned width = 4) {
        b().call_addr(width == 4 ? kStr : width == 2 ? kStrh : kStrb, {addr, value}, 1000);
    }
    // The register as a debugger sees it: no side effect, no clock gate.
    uint32_t peek(uint32_t addr) { return b().debug_read32(addr); }

    // The entry of a ROM service, found as a program finds it: API table, then the module's table.
    uint32_t rom_entry(const std::string& name) {
        for (const auto& s : kRomServices)
            if (name == s.name) {
                const uint32_t table = b().read32(kRomApiTable + 4 * s.module);
                return b().read32(table + 4 * s.entry);
            }
        ADD_FAILURE() << "no ROM service " << name;
        return 0;
    }
    uint32_t rom(const std::string& name, std::vector<uint32_t> args = {}, uint64_t max_cycles = 100000) {
        return b().call_addr(rom_entry(name) & ~1u, std::move(args), max_cycles);
    }
    void enable(uint32_t id) { rom("RomSysCtlEnablePeripheral", {id}); }

    // Whether the core has taken a hard fault and rests in the image's fault handler.
    bool faulted() const { return board->parked() == sim::Parked::Fault; }

    // Clocks timer 0 and port F and puts PF0 on the timer's capture input: committed, alternate
    // function 7, digital input.
    void route_pf0() {
        enable(timer_id(0));
        enable(gpio_id(5));
        cpu_write(kGpioF + gpio::kLock, gpio::kKey);
        cpu_write(kGpioF + gpio::kCr, 0x01);
        cpu_write(kGpioF + gpio::kAfsel, 0x01);
        cpu_write(kGpioF + gpio::kPctl, 0x7);
        cpu_write(kGpioF + gpio::kDen, 0x01);
    }

    // Lets board time pass with the core in the test's loop; peripheral events happen meanwhile.
    void idle_for(uint64_t cycles) {
        b().set_reg(UC_ARM_REG_PC, kSpin | 1u);
        b().run_for(cycles);
    }

    std::unique_ptr<sim::Board> board;

    // Writes Thumb halfwords into flash at `at`.
    void put(std::initializer_list<uint16_t> halfwords, uint32_t at) {
        for (uint16_t h : halfwords) {
            b().write_bytes(at, &h, 2);
            at += 2;
        }
    }

private:
    void prepare() {
        // Thumb: "b ." ; "ldr/ldrh/ldrb r0, [r0]" then "bx lr" ; "str/strh/strb r1, [r0]" then "bx lr".
        put({0xE7FE}, kSpin);
        put({0x6800, 0x4770}, kLdr);
        put({0x8800, 0x4770}, kLdrh);
        put({0x7800, 0x4770}, kLdrb);
        put({0x6001, 0x4770}, kStr);
        put({0x8001, 0x4770}, kStrh);
        put({0x7001, 0x4770}, kStrb);
        b().set_stop_when_parked(false);
        b().set_reg(UC_ARM_REG_PC, kSpin | 1u);
    }
};

}  // namespace brindle::model_test
