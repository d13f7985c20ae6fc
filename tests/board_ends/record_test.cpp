// The board's record of where it ends, on its own: every register a block models is never reported,
// offsets without a register are reported once per address with their counts, an unclocked block
// faults as on the chip instead, every entry of the ROM's service tables leads somewhere, the access
// is the instruction's in block and exact mode alike, the error policy halts the run, and the
// debugger's register listing marks what is not modelled.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/gdb/register_listing.h"
#include "sim/periph/memory_map.h"

namespace brindle::test {
namespace {

using sim::GapAccess;
using sim::GapKind;
using sim::UnmodelledAccess;

std::string image(const std::string& name) { return fmt::format("{}/{}.elf", BRINDLE_BOARD_ENDS_DIR, name); }

struct ShippedBoard : ::testing::Test {
    ShippedBoard() {
        using namespace sim::map;
        for (uint32_t p = 0; p < kGpioPorts; ++p) b.sysctl().enable(periph_id(kClassGpio, p));
        for (uint32_t u = 0; u < kUarts; ++u) b.sysctl().enable(periph_id(kClassUart, u));
        b.sysctl().enable(periph_id(kClassTimer, 0));
    }
    sim::Board b{BRINDLE_ELF};
};

TEST_F(ShippedBoard, NoRegisterABlockModelsIsReported) {
    for (const sim::Bus::Block& block : b.register_blocks())
        for (const sim::RegisterInfo& r : block.model->register_list()) b.rom_read(block.base + r.offset);
    // The data register answers at every address of its window, each masking other pins.
    for (uint32_t off = 0; off < sim::GpioPort::kDir; off += 4) b.rom_read(sim::map::gpio_base(5) + off);
    // Of all that, only the two UARTs without a line: their data registers lead nowhere.
    std::vector<std::string> places;
    for (const UnmodelledAccess& a : b.unmodelled().accesses()) {
        EXPECT_EQ(a.kind, GapKind::NotConnected) << a.place;
        places.push_back(a.place);
    }
    EXPECT_EQ(places, (std::vector<std::string>{"UART1.DR", "UART2.DR"}));
}

TEST_F(ShippedBoard, AnOffsetWithoutARegisterIsReportedOncePerAddressWithItsCounts) {
    const uint32_t gate = sim::map::kSysCtlBase + 0x6F0;
    b.rom_read(gate);
    b.rom_write(gate, 0x20);
    b.rom_read(gate);
    const uint32_t uart_gap = sim::map::uart_base(0) + 0x0F0;
    b.rom_write(uart_gap, 1);
    const auto& all = b.unmodelled().accesses();
    ASSERT_EQ(all.size(), 2u);
    const UnmodelledAccess& first = all[0];
    EXPECT_EQ(first.kind, GapKind::NoRegister);
    EXPECT_EQ(first.access, GapAccess::Read) << "the first access is the one described";
    EXPECT_EQ(first.addr, gate);
    EXPECT_EQ(first.width, 4u);
    EXPECT_EQ(first.block, "SYSCTL");
    EXPECT_EQ(first.reg, "");
    EXPECT_EQ(first.place, "SYSCTL+0x6f0");
    EXPECT_EQ(first.reads, 2u);
    EXPECT_EQ(first.writes, 1u);
    EXPECT_NE(first.note.find("RomSysCtlEnablePeripheral"), std::string::npos) << first.note;
    EXPECT_EQ(b.rom_read(gate), 0u) << "reads give 0";
    EXPECT_EQ(all[1].place, "UART0+0x0f0");
    EXPECT_EQ(all[1].access, GapAccess::Write);
    EXPECT_EQ(all[1].value, 1u);
    EXPECT_EQ(all[1].note, "a register the board does not model: reads give 0, writes are ignored");
    EXPECT_FALSE(b.unmodelled().stopped()) << "warn, by default, lets the run go on";
}

TEST_F(ShippedBoard, IgnoreRecordsNothing) {
    b.set_unmodelled_policy(sim::UnmodelledPolicy::Ignore);
    b.rom_read(sim::map::kSysCtlBase + 0x6F0);
    b.rom_read(0x40031000);
    EXPECT_TRUE(b.unmodelled().accesses().empty());
}

// An unclocked block does not answer on the chip either: that is a fault, not where the board ends.
TEST_F(ShippedBoard, AnUnclockedBlockFaultsInsteadOfBeingReported) {
    b.sysctl().disable(sim::map::periph_id(sim::map::kClassGpio, 5));
    b.rom_read(sim::map::gpio_base(5) + 0x6F0);
    EXPECT_TRUE(b.unmodelled().accesses().empty());
    EXPECT_TRUE(b.exception_unit().fault_pending());
}

// Where nothing is mapped, only the device regions are places the board may lack a device; an
// address in memory that is not there is a plain bus fault.
TEST_F(ShippedBoard, NoBlockIsReportedInTheDeviceRegionsOnly) {
    b.rom_read(0x40031000);
    b.rom_read(0xE0000000);  // the core's instrumentation trace block, not on this board
    b.rom_read(0x30000000);
    const auto& all = b.unmodelled().accesses();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].kind, GapKind::NoBlock);
    EXPECT_NE(all[0].note.find("in the peripheral region"), std::string::npos) << all[0].note;
    EXPECT_EQ(all[1].addr, 0xE0000000u);
    EXPECT_NE(all[1].note.find("in the private peripheral bus"), std::string::npos) << all[1].note;
}

// A ROM service given a block the board does not have: its first access faults, is reported as the
// service's with the image's call site, and is the service's last (a ROM routine stops at a load
// that faults), so the record holds that one address and the read-modify-write has no write.
TEST_F(ShippedBoard, AServiceStopsAtItsFirstAccessThatFaults) {
    const uint32_t timer1 = sim::map::kTimer0Base + 0x1000;
    const uint32_t entry = b.rom().entry_of("RomTimerSetMode");
    EXPECT_THROW(b.call_addr(entry, {timer1, 0x04000017}, 100'000), std::runtime_error)
        << "the call ends in the fault handler";
    EXPECT_EQ(b.parked(), sim::Parked::Fault);
    const auto& all = b.unmodelled().accesses();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, GapKind::NoBlock);
    EXPECT_EQ(all[0].addr, timer1 + sim::Timer::kCtl) << "the mode service stops both halves first";
    EXPECT_EQ(all[0].reads, 1u);
    EXPECT_EQ(all[0].writes, 0u);
    EXPECT_EQ(all[0].rom_service, "RomTimerSetMode");
    EXPECT_EQ(all[0].pc, sim::Rom::kCallReturn) << "where the service returns to";
    const auto& fault = b.exception_unit().last_fault();
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->status.bfar, timer1 + sim::Timer::kCtl);
    EXPECT_EQ(fault->stacked_pc, entry) << "the service's entry, where its routine faulted";
}

// Every word of the API table leads to a service table, and every entry of that to the service the
// board provides there or to a stub that stands for that module and entry alone.
TEST_F(ShippedBoard, EveryRomTableEntryLeadsToItsServiceOrItsOwnStub) {
    using sim::Rom;
    const Rom& rom = b.rom();
    unsigned provided = 0;
    for (unsigned m = 0; m < Rom::kApiWords; ++m) {
        const uint32_t table = b.read32(sim::map::kRomApiTable + 4 * m);
        ASSERT_EQ(table, Rom::module_table(m)) << m;
        for (unsigned e = 0; e < Rom::kTableEntries; ++e) {
            const uint32_t entry = b.read32(table + 4 * e);
            ASSERT_EQ(entry & 1u, 1u) << "a Thumb address, " << m << "," << e;
            if (const int svc = rom.service_at(entry & ~1u); svc >= 0) {
                EXPECT_EQ(rom.services()[svc].module, m);
                EXPECT_EQ(rom.services()[svc].entry, e);
                ++provided;
                continue;
            }
            const auto missing = rom.missing_at(entry & ~1u);
            ASSERT_TRUE(missing.has_value()) << m << "," << e;
            EXPECT_EQ(missing->module, m);
            EXPECT_EQ(missing->entry, e);
            EXPECT_EQ(missing->table_word, table + 4 * e);
        }
    }
    EXPECT_EQ(provided, rom.services().size());
    EXPECT_EQ(Rom::module_name(11), "Timer");
    EXPECT_EQ(Rom::module_name(2), "");
}

// A call of an entry the board does not provide returns 0, whatever r0 held, and is named by its
// table and entry; a module the board provides nothing of is said to be so.
TEST_F(ShippedBoard, ACallOfAnEntryTheBoardLacksReturnsZeroAndIsNamed) {
    using sim::Rom;
    const uint32_t timer_entry7 = b.read32(Rom::module_table(11) + 4 * 7);
    const uint32_t module2_entry0 = b.read32(Rom::module_table(2));
    EXPECT_EQ(b.call_addr(timer_entry7, {0x1234}), 0u);
    EXPECT_EQ(b.call_addr(module2_entry0, {0x1234}), 0u);
    EXPECT_EQ(b.call_addr(timer_entry7, {0x1234}), 0u);
    const auto& all = b.unmodelled().accesses();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].kind, GapKind::RomService);
    EXPECT_EQ(all[0].place, "ROM table 11 (Timer) entry 7");
    EXPECT_EQ(all[0].addr, Rom::module_table(11) + 4 * 7);
    EXPECT_EQ(all[0].calls, 2u);
    EXPECT_EQ(all[0].note.find("nor any other"), std::string::npos) << all[0].note;
    EXPECT_EQ(all[1].place, "ROM table 2 entry 0");
    EXPECT_NE(all[1].note.find("nor any other of its table"), std::string::npos) << all[1].note;
}

struct Seen {
    GapKind kind;
    uint32_t addr, pc;
    uint64_t cycle, count;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> run_image(const std::string& name, bool exact) {
    sim::Board b(image(name));
    b.set_exact(exact);
    b.run_for(200'000);
    std::vector<Seen> out;
    for (const UnmodelledAccess& a : b.unmodelled().accesses())
        out.push_back({a.kind, a.addr, a.pc, a.cycle, a.count()});
    return out;
}

// Block mode works out which instruction of a block made the access; exact mode sees it made.
TEST(UnmodelledRecord, BlockAndExactModeNameTheSameInstructionAtTheSameTime) {
    for (const char* name : {"clocks_port_by_register", "uart1_hello", "missing_rom_service", "timer1_capture"}) {
        const std::vector<Seen> block = run_image(name, false), exact = run_image(name, true);
        ASSERT_EQ(block.size(), 1u) << name;
        EXPECT_EQ(block, exact) << name;
        EXPECT_NE(block[0].pc, 0u) << name;
    }
}

TEST(UnmodelledRecord, TheErrorPolicyHaltsTheRunBeforeTheFaultIsTaken) {
    sim::Board b(image("timer1_capture"));
    b.set_unmodelled_policy(sim::UnmodelledPolicy::Error);
    EXPECT_EQ(b.run_for(200'000), sim::StopReason::Halted);
    EXPECT_TRUE(b.unmodelled().stopped());
    EXPECT_EQ(b.parked(), sim::Parked::No);
    ASSERT_EQ(b.unmodelled().accesses().size(), 1u);
    EXPECT_EQ(b.pc() & ~1u, b.unmodelled().accesses()[0].pc) << "at the access, with its fault still to be taken";
}

// `monitor regs` marks what is not modelled, and lists what the image reached of it.
TEST(UnmodelledRecord, TheDebuggersListingMarksWhatIsNotModelled) {
    sim::Board b(image("uart1_hello"));
    b.run_for(200'000);
    const std::string blocks = sim::gdb::list_register_blocks(b);
    EXPECT_NE(blocks.find("\n  UART1    0x4000d000  not modelled: lines not connected\n"), std::string::npos) << blocks;
    EXPECT_NE(blocks.find("\n  UART0    0x4000c000  clock off\n"), std::string::npos) << blocks;
    EXPECT_NE(blocks.find("the image reached where the board ends at 1 address so far:\n  write of 0x00000068 "),
              std::string::npos)
        << blocks;
    const auto uart1 = sim::gdb::list_registers(b, "uart1");
    ASSERT_TRUE(uart1.has_value());
    EXPECT_NE(uart1->find("not modelled: the offsets not listed"), std::string::npos) << *uart1;
    EXPECT_NE(uart1->find("  write of 0x00000068 (32-bit) to UART1.DR"), std::string::npos) << *uart1;
    const auto uart0 = sim::gdb::list_registers(b, "uart0");
    ASSERT_TRUE(uart0.has_value());
    EXPECT_EQ(uart0->find("the image reached"), std::string::npos) << *uart0;
}

}  // namespace
}  // namespace brindle::test
