// The peripheral bus: a block whose clock is off answers neither reads nor writes, from instructions
// or from ROM services, and the core takes a hard fault; system control and the core's own registers
// are always there; each access is logged with its width and who made it.
#include "tests/models/fixture.h"

namespace brindle::model_test {
namespace {

// Drives loads, stores and ROM calls at the simulated board and checks whether the access throws
// and leaves the core faulted, what the register holds afterwards and what the bus log recorded.
// The gating tests walk tables of blocks and services and call restart() between cases, because it
// shuts the clocks and clears the previous fault. cpu_read() and cpu_write() are subject to the
// clock gate, while peek() reads a register even when its block is unclocked. The logging tests
// open the clock first and then empty the log, so that the record counts are exact.
class BusModel : public ModelTest {};

struct GateCase {
    const char* what;
    uint32_t id, base, offset;  // a plain register of the block, writable with 1 in bit 0
};
const GateCase kGated[] = {
    {"GPIO port A", gpio_id(0), kGpioA, gpio::kDir}, {"GPIO port B", gpio_id(1), kGpioB, gpio::kDir},
    {"GPIO port C", gpio_id(2), kGpioC, gpio::kDir}, {"GPIO port D", gpio_id(3), kGpioD, gpio::kDir},
    {"GPIO port E", gpio_id(4), kGpioE, gpio::kDir}, {"GPIO port F", gpio_id(5), kGpioF, gpio::kDir},
    {"UART0", uart_id(0), kUart0, uart::kIbrd},      {"UART1", uart_id(1), kUart1, uart::kIbrd},
    {"UART2", uart_id(2), kUart2, uart::kIbrd},      {"timer 0", timer_id(0), kTimer0, timer::kTailr},
};

TEST_F(BusModel, AnUnclockedBlockFaultsOnReadAndOnWriteAndKeepsItsRegisters) {
    for (const auto& c : kGated) {
        SCOPED_TRACE(c.what);
        restart();
        EXPECT_ANY_THROW(cpu_read(c.base + c.offset));
        EXPECT_TRUE(faulted()) << "a read of an unclocked block";

        restart();
        // The value written differs from the current one in bit 0 whatever the register resets to:
        // a GPIO direction goes from 0 to 1, the timer interval from 0xFFFFFFFF to 0xFFFFFFFE. A
        // write that slipped through would therefore show in the peek() below.
        const uint32_t before = peek(c.base + c.offset);
        EXPECT_ANY_THROW(cpu_write(c.base + c.offset, before ^ 1));
        EXPECT_TRUE(faulted()) << "a write to an unclocked block";
        EXPECT_EQ(peek(c.base + c.offset), before) << "the write did not reach the register";

        // The same write is repeated with the clock on, which shows that the gate alone held it
        // back and not the address or the value.
        restart();
        enable(c.id);
        cpu_write(c.base + c.offset, before ^ 1);
        EXPECT_EQ(cpu_read(c.base + c.offset), before ^ 1) << "clocked";
        EXPECT_FALSE(faulted());
    }
}

TEST_F(BusModel, ClockingOneBlockLeavesTheOthersOff) {
    enable(gpio_id(2));
    EXPECT_NO_THROW(cpu_read(kGpioC + gpio::kDir));
    EXPECT_ANY_THROW(cpu_read(kGpioD + gpio::kDir));
    EXPECT_TRUE(faulted());
    // Port C's clock must not carry over, and the fault just taken has to be cleared before the
    // UARTs are tried.
    restart();
    enable(uart_id(2));
    EXPECT_ANY_THROW(cpu_read(kUart1 + uart::kIbrd));
}

struct RomGateCase {
    const char* service;
    std::vector<uint32_t> args;
};
// Most services name their block by base address in the first argument; the pin-function service
// takes a single packed word instead, so the gate must hold however the block is chosen.
const RomGateCase kRomGated[] = {
    {"RomGpioSetPadConfig", {kGpioB, 0x01, 1, 0x0A}},
    {"RomGpioSelectPinFunction", {0x00030001}},
    {"RomUartEnable", {kUart1}},
    {"RomUartSetClockSource", {kUart2, 5}},
    {"RomTimerSetMode", {kTimer0, 0x04000017}},
    {"RomTimerStart", {kTimer0, 0xFF}},
};

TEST_F(BusModel, ServicesActingOnAnUnclockedBlockFaultToo) {
    for (const auto& c : kRomGated) {
        SCOPED_TRACE(c.service);
        restart();
        EXPECT_ANY_THROW(rom(c.service, c.args, 2000));
        EXPECT_TRUE(faulted());
    }
}

TEST_F(BusModel, AnAbsentBlockFaults) {
    // Timer 1's address: no such block on this board.
    EXPECT_ANY_THROW(cpu_read(kTimer1 + timer::kCfg));
    EXPECT_TRUE(faulted());
}

TEST_F(BusModel, SystemControlAndTheCoresRegistersNeedNoClock) {
    EXPECT_NO_THROW(cpu_read(kSysCtl + sysctl::kRcc));
    EXPECT_NO_THROW(cpu_read(0xE000ED88));
    EXPECT_FALSE(faulted());
}

TEST_F(BusModel, EveryAccessIsLoggedWithItsWidthValueAndMaker) {
    enable(gpio_id(0));
    // enable() may itself touch registers, so its records are dropped before counting starts.
    b().clear_logs();
    cpu_write(kGpioA + gpio::kPctl, 0x87654321);
    EXPECT_EQ(cpu_read(kGpioA + gpio::kPctl + 1, 1), 0x43u) << "byte 1 of the register";
    EXPECT_EQ(cpu_read(kGpioA + gpio::kPctl + 2, 2), 0x8765u) << "halfword 1 of the register";
    // The service reads the register and writes it back with the lowest nibble changed from 1 to
    // 3, giving 0x87654323. That makes two records, both marked as the ROM's.
    rom("RomGpioSelectPinFunction", {0x00000003});
    const auto& log = b().mmio_log();
    // Must stop the test on a mismatch: the loop below runs to the log's size and indexes the
    // expected table with it.
    ASSERT_EQ(log.size(), 5u);
    // Narrow reads are logged at their own address, with the value shifted down to the access
    // width: the byte at 0x52D is 0x43, not the whole word.
    const std::tuple<uint32_t, unsigned, bool, uint32_t, bool> expected[] = {
        {kGpioA + 0x52C, 4, true, 0x87654321, false}, {kGpioA + 0x52D, 1, false, 0x43, false},
        {kGpioA + 0x52E, 2, false, 0x8765, false},    {kGpioA + 0x52C, 4, false, 0x87654321, true},
        {kGpioA + 0x52C, 4, true, 0x87654323, true},
    };
    for (size_t i = 0; i < log.size(); ++i) {
        const auto [addr, width, write, value, by_rom] = expected[i];
        EXPECT_EQ(log[i].addr, addr) << i;
        EXPECT_EQ(log[i].width, width) << i;
        EXPECT_EQ(log[i].write, write) << i;
        EXPECT_EQ(log[i].value, value) << i;
        EXPECT_EQ(log[i].by_rom, by_rom) << i;
    }
}

// Names come from each model's table when a record is shown: block and register, the byte of an
// access inside a word, the block and offset where no register is, and nothing outside the blocks.
TEST_F(BusModel, AnAddressIsNamedByItsBlockAndTheRegisterItsModelNames) {
    // Numbered names follow from the address: 0xE000E410 is 0x10 bytes into the priority
    // registers, four bytes apiece, hence IPR4; the DWT function registers start at 0x28 and lie
    // 0x10 apart, so 0x58 is number 3.
    const std::pair<uint32_t, const char*> names[] = {
        {kUart0 + uart::kDr, "UART0.DR"},
        {kUart2 + uart::kCc, "UART2.CC"},
        {kUart1 + 0x048, "UART1+0x048"},
        {kGpioF + gpio::kLock, "GPIOF.LOCK"},
        {kGpioF + gpio::kDataAll, "GPIOF.DATA"},
        {kGpioA + gpio::kPctl + 1, "GPIOA.PCTL+1"},
        {kTimer0 + timer::kTav, "TIMER0.TAV"},
        {kSysCtl + sysctl::kRcc2, "SYSCTL.RCC2"},
        {0xE000E018, "SCS.SYST_CVR"},
        {0xE000E104, "SCS.NVIC_ISER1"},
        {0xE000E410, "SCS.NVIC_IPR4"},
        {0xE000EDFC, "SCS.DEMCR"},
        {0xE0001004, "DWT.DWT_CYCCNT"},
        {0xE0001058, "DWT.DWT_FUNCTION3"},
        {0x20000000, ""},
    };
    for (const auto& [addr, name] : names) EXPECT_EQ(b().register_name(addr), name) << std::hex << addr;
}

TEST_F(BusModel, ALoggedAccessReadsAsALineWithItsRegistersName) {
    enable(gpio_id(0));
    b().clear_logs();
    cpu_write(kGpioA + gpio::kPctl, 0x87654321);
    EXPECT_EQ(cpu_read(kGpioA + gpio::kPctl + 2, 2), 0x8765u);
    rom("RomGpioSelectPinFunction", {0x00000003});
    const auto& log = b().mmio_log();
    ASSERT_EQ(log.size(), 4u);
    // A full word goes without a width note, a halfword is spelled out, and the ROM's accesses
    // carry a suffix.
    const std::string expected[] = {
        "write GPIOA.PCTL (0x4000452c) = 0x87654321",
        "read GPIOA.PCTL+2 (0x4000452e) = 0x8765, one halfword",
        "read GPIOA.PCTL (0x4000452c) = 0x87654321, by the ROM",
        "write GPIOA.PCTL (0x4000452c) = 0x87654323, by the ROM",
    };
    // The cycle number is taken from the record itself, so the expected text does not depend on
    // how long the instructions took.
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(sim::describe(log[i], b().register_name(log[i].addr)),
                  "cycle " + std::to_string(log[i].cycle) + ": " + expected[i]);
}

}  // namespace
}  // namespace brindle::model_test
