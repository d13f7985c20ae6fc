// Binding the console to a UART by port number, and what output does before any binding.
#include "tests/console/console_fixture.h"

namespace brindle::test {
namespace {

using Calls = std::vector<std::pair<std::string, std::vector<uint32_t>>>;

// Reduces the board's log of ROM calls to names and arguments, kept in log order, so that one
// equality check catches a missing, extra or reordered call as well as a wrong argument.
Calls calls_of(const sim::Board& b) {
    Calls out;
    for (const auto& c : b.rom_log()) out.emplace_back(c.name, c.args);
    return out;
}

// The service calls that bind port n with the given baud rate and UART clock, in their order: the
// presence query, the clock gate, the divisor and frame (clock before baud, frame 8N1), the enable.
Calls binding_calls(uint32_t port, uint32_t baud, uint32_t clk) {
    // Both values step with the port: port 2 gives identifier 0xF0001802 and base 0x4000E000. The
    // formula does not check its range, so it is meant for ports 0 to 2.
    const uint32_t id = 0xF0001800 + port, base = 0x4000C000 + 0x1000 * port;
    return {{"RomSysCtlIsPeripheralPresent", {id}},
            {"RomSysCtlEnablePeripheral", {id}},
            {"RomUartSetBaudAndFormat", {base, clk, baud, 0x60}},
            {"RomUartEnable", {base}}};
}

// The rows differ in baud rate and clock as well as port, so a value fixed in the image or two
// arguments swapped would show. Test names are built from the port alone, so each row needs a port
// of its own.
struct PortCase {
    uint32_t port, baud, clk;
};
class BindingTest : public ConsoleTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(BindingTest, MakesTheServiceCallsInOrderAndRecordsTheBaseBeforeEnabling) {
    const auto& c = GetParam();
    const uint32_t base = 0x4000C000 + 0x1000 * c.port;
    const uint32_t base_var = sym("g_ui32Base");

    // Look at the bound base at the moment the clock-gate service is entered.
    std::vector<uint32_t> base_at_enable;
    // The final value of the base cannot show when it was stored, so a hook on the service's entry
    // address samples it in mid-call. The lambda writes to the vector by reference; the vector is
    // declared before the hook and so outlives it.
    const uint32_t enable_entry = b().rom().entry_of("RomSysCtlEnablePeripheral");
    auto hook = b().add_code_hook(enable_entry, enable_entry,
                                  [&](uint32_t, uint32_t) { base_at_enable.push_back(b().read32(base_var)); });

    b().call("UARTStdioConfig", {c.port, c.baud, c.clk});

    EXPECT_EQ(calls_of(b()), binding_calls(c.port, c.baud, c.clk));
    EXPECT_EQ(b().read32(base_var), base);
    // Comparing with a one-element vector also proves that the service was entered exactly once;
    // an empty vector would mean the hook never ran.
    EXPECT_EQ(base_at_enable, std::vector<uint32_t>{base}) << "the base is recorded before the UART is enabled";
    EXPECT_TRUE(cpu_accesses().empty()) << "the console reaches the UART only through the ROM services";
    EXPECT_TRUE(b().uart(c.port).enabled());
}

INSTANTIATE_TEST_SUITE_P(Ports, BindingTest,
                         ::testing::Values(PortCase{0, 115200, 16000000}, PortCase{1, 9600, 50000000},
                                           PortCase{2, 57600, 80000000}),
                         [](const auto& info) { return "Port" + std::to_string(info.param.port); });

// The refusal is tried from two states, unbound and bound to port 1, because a base of 0 alone
// could not tell a binding left untouched from one that was cleared.
TEST_F(ConsoleTest, AnAbsentUartIsOnlyAskedForAndLeavesTheBindingAsItWas) {
    const uint32_t base_var = sym("g_ui32Base");
    b().set_present(0xF0001800, false);

    b().call("UARTStdioConfig", {0, 115200, 16000000});
    EXPECT_EQ(calls_of(b()), (Calls{{"RomSysCtlIsPeripheralPresent", {0xF0001800}}}));
    EXPECT_EQ(b().read32(base_var), 0u) << "still unbound";

    b().call("UARTStdioConfig", {1, 115200, 16000000});
    ASSERT_EQ(b().read32(base_var), 0x4000D000u);
    // Binding port 1 logged service calls of its own, which would spoil the exact comparison after
    // the next attempt.
    b().clear_logs();

    b().call("UARTStdioConfig", {0, 115200, 16000000});
    EXPECT_EQ(calls_of(b()), (Calls{{"RomSysCtlIsPeripheralPresent", {0xF0001800}}}));
    EXPECT_EQ(b().read32(base_var), 0x4000D000u) << "a failed binding keeps the port bound before";
}

TEST_F(ConsoleTest, RebindingMovesOutputToTheNewPortAndLeavesTheOldOneRunning) {
    bind();
    b().call("UARTStdioConfig", {1, 9600, 50000000});
    // The list holds the second binding's calls alone, so this relies on bind() leaving the log
    // empty.
    EXPECT_EQ(calls_of(b()), binding_calls(1, 9600, 50000000));
    EXPECT_EQ(b().read32(sym("g_ui32Base")), 0x4000D000u);
    EXPECT_TRUE(b().sysctl().enabled(0xF0001800)) << "nothing disables the UART bound before";
    EXPECT_TRUE(b().uart(0).enabled());

    b().clear_logs();
    RamTexts texts(b());
    EXPECT_EQ(b().call("UARTwrite", {texts.put("hi"), 2}), 2u);
    EXPECT_EQ(rom_chars(0x4000D000), "hi");
}

TEST_F(ConsoleTest, PortNumbersPastTwoAreIgnoredWithoutReadingPastTheTables) {
    bind();
    const uint32_t periph = sym("g_ui32UARTPeriph"), bases = sym("g_ui32UARTBase");
    // The offset 4 * port is taken modulo 2^32. Ports 3 and 4 fall just past the tables,
    // 0xFFFFFFFF lands on the word before them, and 0x40000000 wraps to offset 0, where an
    // unchecked lookup would find port 0's valid row.
    for (uint32_t port : {3u, 4u, 255u, 0x40000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << "port " << port);
        b().clear_logs();
        {
            ReadRecorder reads(b());
            b().call("UARTStdioConfig", {port, 115200, 16000000});
            EXPECT_FALSE(reads.touched(periph + 4 * port, periph + 4 * port + 4)) << "identifier row read";
            EXPECT_FALSE(reads.touched(bases + 4 * port, bases + 4 * port + 4)) << "base row read";
        }
        EXPECT_TRUE(b().rom_log().empty()) << "no service is called for a port that does not exist";
        EXPECT_TRUE(b().mmio_log().empty());
        EXPECT_EQ(b().read32(sym("g_ui32Base")), kUart0Base) << "the binding is unchanged";
    }
    // Still bound to port 0 and working.
    RamTexts texts(b());
    b().call("UARTwrite", {texts.put("ok"), 2});
    EXPECT_EQ(rom_chars(), "ok");
}

TEST_F(ConsoleTest, OutputBeforeAnyBindingSendsNothingAndTouchesNothingAtBaseZero) {
    ASSERT_EQ(b().read32(sym("g_ui32Base")), 0u) << "unbound from start-up";
    RamTexts texts(b());
    // The text with a line feed is there because the console sends a carriage return before it, a
    // second place where a character goes out; the format string adds number, string and character
    // conversions.
    const uint32_t abc = texts.put("abc"), lf = texts.put("a\nb");
    const uint32_t fmt = texts.put("n=%d s=%s c=%c\n"), str = texts.put("xyz");
    {
        // Base 0 is the start of flash: a UART access there would read or write the vector table.
        ReadRecorder reads(b(), 0, 0xFFF);
        b().call("UARTwrite", {abc, 3});
        b().call("UARTwrite", {lf, 3});
        b().call("UARTprintf", {fmt, 5, str, 'q'});
        EXPECT_FALSE(reads.touched(0, 0x100)) << "a register of a UART at base 0 was read";
    }
    EXPECT_EQ(b().parked(), sim::Parked::No);
    EXPECT_TRUE(b().rom_log().empty()) << "the character output was called with no UART bound";
    EXPECT_TRUE(b().mmio_log().empty());

    // Nothing was held back: after binding, only what is written then goes out.
    bind();
    // Three bytes go in and four come out, the line feed gaining a carriage return. The characters
    // handed to the ROM service are compared at once, the UART's own text only after the board has
    // run on for a while.
    b().call("UARTwrite", {texts.put("ok\n"), 3});
    EXPECT_EQ(rom_chars(), "ok\r\n");
    b().run_for(6 * 1400);
    EXPECT_EQ(uart_text(), "ok\r\n");
}

}  // namespace
}  // namespace brindle::test
