// A power-on reset of the board: every peripheral model back to its reset registers, in place (a
// reference taken before the reset still reaches the model the bus serves), while which
// peripherals the board carries is its configuration and survives.
#include "tests/models/fixture.h"

namespace brindle::model_test {
namespace {

class BoardReset : public ModelTest {};

TEST_F(BoardReset, EveryModelReturnsToItsResetRegistersAndThePresenceSettingStays) {
    for (uint32_t id : {gpio_id(1), gpio_id(5), uart_id(1), timer_id(0)}) enable(id);
    b().set_present(uart_id(2), false);
    sim::Uart& uart1 = b().uart(1);

    struct Reg {
        const char* what;
        uint32_t addr, written, after_reset;
    };
    const Reg regs[] = {
        {"RCC", kSysCtl + sysctl::kRcc, 0x07C02D51, 0x07802D51},
        {"GPIO B direction", kGpioB + gpio::kDir, 0xFF, 0x00},
        {"UART1 integer divisor", kUart1 + uart::kIbrd, 8, 0},
        {"timer 0 half-A interval", kTimer0 + timer::kTailr, 0x1234, 0xFFFFFFFF},
        {"DWT control (cycle counter on)", 0xE0001000, 0x40000001, 0x40000000},
        {"DEMCR", 0xE000EDFC, 1u << 24, 0},
    };
    for (const auto& r : regs) {
        cpu_write(r.addr, r.written);
        ASSERT_EQ(peek(r.addr), r.written) << r.what << " took the write";
    }
    // Port F's pin 0 comes out of reset locked: unlocked and committed here.
    cpu_write(kGpioF + gpio::kLock, gpio::kKey);
    cpu_write(kGpioF + gpio::kCr, 0xFF);
    ASSERT_EQ(peek(kGpioF + gpio::kCr), 0xFFu);

    restart();

    for (const auto& r : regs) EXPECT_EQ(peek(r.addr), r.after_reset) << r.what;
    EXPECT_EQ(peek(kGpioF + gpio::kCr), 0xFEu) << "port F's pin 0 locked again";
    EXPECT_EQ(peek(kGpioF + gpio::kLock), 1u);
    EXPECT_FALSE(b().sysctl().enabled(uart_id(1))) << "clocks off again";
    EXPECT_EQ(&b().uart(1), &uart1) << "the same model, reset in place";
    EXPECT_EQ(uart1.reg(sim::Uart::kIbrd), 0u);
    EXPECT_EQ(rom("RomSysCtlIsPeripheralPresent", {uart_id(2)}), 0u) << "still left out of the board";
    EXPECT_NE(rom("RomSysCtlIsPeripheralPresent", {uart_id(1)}), 0u);
}

}  // namespace
}  // namespace brindle::model_test
