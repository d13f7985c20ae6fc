// main's bring-up: every ROM service in order with its arguments, the shared variables cleared
// before the timer exists, PF0 unlocked and routed, and the hardware left as the report loop needs.
#include "tests/board/fixture.h"

namespace brindle::test {
namespace {

using Call = std::pair<std::string, std::vector<uint32_t>>;

// Brings the application up on a simulated board and checks what start-up did, in which order, and
// the state it left. The evidence comes from separate logs of ROM calls, RAM writes and register
// accesses. Their entries carry sequence numbers from one common count, so an event in one log can
// be placed before or after an event in another. The helpers reduce the ROM log to plain name and
// argument pairs, or look up the position of one call.
class BringUpTest : public BoardTest {
protected:
    // Leaves out the sequence numbers, so that the result can be compared directly with a list
    // written by hand.
    std::vector<Call> calls() const {
        std::vector<Call> out;
        for (const auto& c : board->rom_log()) out.emplace_back(c.name, c.args);
        return out;
    }
    // Returns the position of the first call with this name and first argument; a call without
    // arguments is never found. If there is none, the test is marked as failed and 0 comes back,
    // so a "greater than" check on it may still pass, but the test does not.
    uint64_t seq_of(const std::string& name, uint32_t arg0) const {
        for (const auto& c : board->rom_log())
            if (c.name == name && !c.args.empty() && c.args[0] == arg0) return c.seq;
        ADD_FAILURE() << "no call " << name;
        return 0;
    }
};

TEST_F(BringUpTest, RomServicesInExactOrderWithTheirArguments) {
    bring_up();
    // The comparison covers order, arguments and repeats. Peripheral 0xF0001800 is rightly enabled
    // twice, once by ConfigureUART and once by UARTStdioConfig, so the entries must not be merged.
    const std::vector<Call> expected = {
        {"RomFpuEnableLazyStacking", {}},
        {"RomSysCtlSetClock", {0x07803D40}},
        // ConfigureUART
        {"RomSysCtlEnablePeripheral", {0xF0000800}},
        {"RomSysCtlEnablePeripheral", {0xF0001800}},
        {"RomGpioSelectPinFunction", {0x00000001}},
        {"RomGpioSelectPinFunction", {0x00000401}},
        {"RomGpioSetPinsForUart", {0x40004000, 0x03}},
        {"RomUartSetClockSource", {0x4000C000, 5}},
        // UARTStdioConfig(0, 115200, 16000000)
        {"RomSysCtlIsPeripheralPresent", {0xF0001800}},
        {"RomSysCtlEnablePeripheral", {0xF0001800}},
        {"RomUartSetBaudAndFormat", {0x4000C000, 16000000, 115200, 0x60}},
        {"RomUartEnable", {0x4000C000}},
        // the capture pin, the timer and its interrupt
        {"RomSysCtlEnablePeripheral", {0xF0000400}},
        {"RomSysCtlEnablePeripheral", {0xF0000805}},
        {"RomGpioSetPinsForTimer", {0x40025000, 0x01}},
        {"RomGpioSelectPinFunction", {0x00050007}},
        {"RomGpioSetPadConfig", {0x40025000, 0x01, 1, 0x0A}},
        {"RomIntEnableGlobal", {}},
        {"RomTimerSetMode", {0x40030000, 0x04000017}},
        {"RomTimerSetCaptureEdge", {0x40030000, 0xFF, 0}},
        {"RomIntEnableLine", {35}},
        {"RomTimerEnableInterrupt", {0x40030000, 4}},
        {"RomTimerStart", {0x40030000, 0xFF}},
    };
    EXPECT_EQ(calls(), expected);
    // With no edge the report loop only polls: no further service call, nothing sent.
    b().run_for(1'000'000);
    // Comparing the number of calls is enough here, as the log only grows and its contents were
    // checked just above.
    EXPECT_EQ(calls().size(), expected.size());
    EXPECT_TRUE(b().uart(0).sent().empty());
}

TEST_F(BringUpTest, SharedVariablesAreClearedOnceInOrderBeforeTheTimerIsEnabled) {
    // Stopping at main first keeps the start-up code's own clearing of memory out of the log,
    // which would otherwise add writes to the same addresses.
    ASSERT_TRUE(b().run_to("main", 100000));
    // The range starts at g_ui32LastCount and ends just past the one-byte flag. It covers all
    // three variables only while the link places g_ui32EdgeCount between those two.
    b().watch_ram(sym("g_ui32LastCount"), sym("g_bFlags") + 1);  // from here: main's own stores
    bring_up();
    const auto& w = b().ram_writes();
    // Exactly three writes, one for each variable, means that none is cleared twice or set to
    // something else in between.
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].addr, sym("g_bFlags"));
    EXPECT_EQ(w[0].width, 1);
    EXPECT_EQ(w[1].addr, sym("g_ui32EdgeCount"));
    EXPECT_EQ(w[1].width, 4);
    EXPECT_EQ(w[2].addr, sym("g_ui32LastCount"));
    EXPECT_EQ(w[2].width, 4);
    for (const auto& s : w) EXPECT_EQ(s.value, 0u);
    EXPECT_GT(w[0].seq, seq_of("RomUartEnable", 0x4000C000)) << "after the console is configured";
    EXPECT_LT(w[2].seq, seq_of("RomSysCtlEnablePeripheral", 0xF0000400)) << "before timer 0 is enabled";
}

TEST_F(BringUpTest, PF0IsUnlockedWithThreeAccessesBetweenEnablingPortFAndRoutingIt) {
    bring_up();
    std::vector<sim::MmioAccess> portf;
    // Keeps the accesses within port F's 4 KiB register block, from 0x40025000 up to but not
    // including 0x40026000.
    for (const auto& a : cpu_accesses())
        if (a.addr >= 0x40025000 && a.addr < 0x40026000) portf.push_back(a);
    // Each entry is address, write or read, and value. The second register is read as 0xFE and
    // written back as 0xFF: only bit 0, the one for PF0, is added and the other bits are kept.
    const std::vector<Access> expected = {
        {0x40025520, true, 0x4C4F434B}, {0x40025524, false, 0xFE}, {0x40025524, true, 0xFF}};
    EXPECT_EQ(strip(portf), expected);
    ASSERT_EQ(portf.size(), 3u);
    EXPECT_GT(portf[0].seq, seq_of("RomSysCtlEnablePeripheral", 0xF0000805));
    EXPECT_LT(portf[2].seq, seq_of("RomGpioSetPinsForTimer", 0x40025000));
}

TEST_F(BringUpTest, HardwareEndsUpAsTheReportLoopNeedsIt) {
    bring_up();
    // Ports are numbered from A as 0, so 5 is port F.
    auto& pf = b().gpio(5);
    EXPECT_EQ(pf.function_of(0), 7u) << "PF0 routed to timer 0's capture input";
    EXPECT_TRUE(pf.digital_enabled(0));
    EXPECT_EQ(pf.reg(sim::GpioPort::kPur) & 1, 1u) << "weak pull-up";
    EXPECT_EQ(pf.reg(sim::GpioPort::kDr2r) & 1, 1u) << "2 mA drive";
    auto& uart = b().uart(0);
    EXPECT_TRUE(uart.enabled());
    // The divisor moves in steps of 1/64, so the rate cannot be hit exactly: 16000000 / (16 ×
    // 8.6875) is about 115108. One percent leaves room for that.
    EXPECT_NEAR(uart.baud(), 115200, 115200 * 0.01);
    // One start bit, eight data bits and one stop bit make 10.
    EXPECT_EQ(uart.frame_bits(), 10u) << "8N1";
    EXPECT_EQ(uart.reg(sim::Uart::kCc), 5u) << "clocked from the internal oscillator";
    EXPECT_EQ(b().sysctl().clock_hz(), kHz);
    EXPECT_TRUE(b().timer0().capturing_a());
    EXPECT_TRUE(b().exceptions().enabled_line(sim::map::kTimer0AIrqLine));
    EXPECT_EQ(b().reg(UC_ARM_REG_PRIMASK), 0u) << "interrupts accepted";
    // Both top bits have to be set, one for automatic saving of the floating-point state and one
    // for doing it lazily, so the whole mask is compared.
    EXPECT_EQ(b().scs().fpccr() & 0xC0000000u, 0xC0000000u) << "lazy floating-point stacking";
}

}  // namespace
}  // namespace brindle::test
