// Calls from the image into the ROM's driver services.
#include "tests/board/fixture.h"

namespace brindle::test {
namespace {

namespace map = sim::map;
using sim::Rom;

class RomTest : public BoardTest {};

// Two identical calls must give four table reads; a lookup remembered from the first call would
// leave only two.
TEST_F(RomTest, EveryCallReadsTheApiTableAndTheServiceEntryAfresh) {
    clock(map::kClassTimer, 0);
    // Tracking has to be on before the first call, or its reads would be missing from the list.
    b().track_rom_table_reads(true);
    b().call("Timer0AIntHandler");
    b().call("Timer0AIntHandler");

    ASSERT_EQ(b().rom_log().size(), 2u);
    for (const auto& c : b().rom_log()) {
        EXPECT_EQ(c.name, "RomTimerClearInterrupt");
        EXPECT_EQ(c.args, (std::vector<uint32_t>{0x40030000, 4}));
    }
    const uint32_t api_word = map::kRomApiTable + 4 * 11;            // timer services
    // Module tables lie 0x80 bytes apart, so module 11 starts at offset 0x580, and its entry 0 is
    // the service called here.
    const uint32_t entry_word = Rom::kModuleTables + 0x80 * 11 + 0;  // clear-interrupt entry
    const std::vector<uint32_t> expected = {api_word, entry_word, api_word, entry_word};
    EXPECT_EQ(b().rom_table_reads(), expected);
}

TEST_F(RomTest, ServiceActsOnTheModelThroughItsRegisters) {
    clock(map::kClassTimer, 0);
    b().timer0().set_reg(sim::Timer::kImr, 0x4);
    b().call("Timer0AIntHandler");
    // The clear-interrupt service wrote the timer's interrupt-clear register, as a ROM access.
    bool seen = false;
    // by_rom separates the service's store from one made by the handler's own instructions; other
    // accesses in the log are allowed.
    for (const auto& a : b().mmio_log())
        if (a.addr == 0x40030024 && a.write && a.value == 4 && a.by_rom) seen = true;
    EXPECT_TRUE(seen);
}

TEST_F(RomTest, ConsoleBindingPassesArgumentsInTheServicesOrder) {
    // No clock() call is needed, since the routine enables the peripheral itself through the
    // second service.
    b().call("UARTStdioConfig", {0, 115200, 16000000});
    std::vector<std::pair<std::string, std::vector<uint32_t>>> got;
    for (const auto& c : b().rom_log()) got.emplace_back(c.name, c.args);
    // The caller gives port, baud rate, clock; the service takes base address, clock, baud rate,
    // format. Swapping 16000000 and 115200 would fail here.
    const decltype(got) expected = {
        {"RomSysCtlIsPeripheralPresent", {0xF0001800}},
        {"RomSysCtlEnablePeripheral", {0xF0001800}},
        {"RomUartSetBaudAndFormat", {0x4000C000, 16000000, 115200, 0x60}},
        {"RomUartEnable", {0x4000C000}},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(b().read32(sym("g_ui32Base")), 0x4000C000u);
}

}  // namespace
}  // namespace brindle::test
