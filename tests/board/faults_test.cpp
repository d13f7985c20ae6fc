// Faults, the NMI and unexpected interrupts end in their terminal handler and stay there.
#include "tests/board/fixture.h"

#include <array>

#include "sim/cpu/thumb_access.h"

namespace brindle::test {
namespace {

using sim::Parked;
namespace map = sim::map;

class FaultTest : public BoardTest {};

TEST_F(FaultTest, FaultInThreadModeParksInFaultISR) {
    ASSERT_TRUE(b().run_to("main", 100000));
    // A read from an address where nothing is mapped.
    EXPECT_THROW(b().call("TimerValueGet", {0x30000000, 0xFF}), std::runtime_error);
    EXPECT_EQ(b().parked(), Parked::Fault);
    EXPECT_EQ(b().reg(UC_ARM_REG_IPSR), sim::exc::kHardFault);
    // The frame the fault pushed says it came from thread mode.
    EXPECT_EQ(b().read32(b().reg(UC_ARM_REG_SP) + 28) & 0x1FF, 0u);
}

TEST_F(FaultTest, FaultInsideTheCaptureHandlerParksInFaultISRAndStopsEverything) {
    bring_up();
    // Timer 0 loses its clock: the handler's first access to it cannot complete.
    b().sysctl().disable(map::periph_id(map::kClassTimer, 0));
    b().schedule_pin_edge(b().now() + 1000, true);
    b().run_for(100000);
    EXPECT_EQ(b().parked(), Parked::Fault);
    EXPECT_EQ(b().read32(b().reg(UC_ARM_REG_SP) + 28) & 0x1FF, 35u) << "the fault was raised in the capture handler";
}

// A register access to a peripheral whose clock is off is a precise bus fault: the stacked PC is
// the instruction that made it (not the end of its block), and BFAR holds the register's address.
TEST_F(FaultTest, UnclockedRegisterReadIsAPreciseBusFaultAtItsInstruction) {
    ASSERT_TRUE(b().run_to("main", 100000));
    ASSERT_FALSE(b().sysctl().enabled(map::periph_id(map::kClassTimer, 0)));
    EXPECT_THROW(b().call("TimerValueGet", {map::kTimer0Base, 0xFF}), std::runtime_error);
    ASSERT_EQ(b().parked(), Parked::Fault);
    const auto& st = b().exceptions().status();
    EXPECT_EQ(st.cfsr, sim::cfsr::kPreciserr | sim::cfsr::kBfarvalid);
    EXPECT_EQ(st.hfsr, sim::hfsr::kForced) << "BusFault is disabled: escalated";
    EXPECT_EQ(st.bfar, map::kTimer0Base + 0x48) << "timer A's value register";

    // The stacked PC is an instruction of TimerValueGet that, with the stacked registers, reaches
    // exactly BFAR: the load itself.
    const uint32_t frame = b().reg(UC_ARM_REG_MSP);
    const uint32_t pc = b().read32(frame + 24);
    const uint32_t fn = sym("TimerValueGet");
    EXPECT_GT(pc, fn);
    EXPECT_LT(pc, fn + 12);
    std::array<uint8_t, 4> code{};
    for (unsigned i = 0; i < 4; ++i) code[i] = b().read8(pc + i);
    std::array<uint32_t, 16> r{};
    for (unsigned i = 0; i < 4; ++i) r[i] = b().read32(frame + 4 * i);  // r0-r3 as stacked
    r[15] = pc;
    const auto access = sim::thumb::data_access(code, r);
    ASSERT_TRUE(access.has_value()) << "the stacked PC is not a load or store";
    EXPECT_FALSE(access->write);
    EXPECT_EQ(access->addr, st.bfar);
}

// The same from a ROM service acting for the firmware (the capture handler clearing its
// interrupt): the fault is taken at the service's entry, inside the handler, with BFAR set.
TEST_F(FaultTest, UnclockedAccessByARomServiceFaultsAtTheService) {
    bring_up();
    b().sysctl().disable(map::periph_id(map::kClassTimer, 0));
    b().schedule_pin_edge(b().now() + 1000, true);
    b().run_for(100000);
    ASSERT_EQ(b().parked(), Parked::Fault);
    const auto& st = b().exceptions().status();
    EXPECT_EQ(st.cfsr, sim::cfsr::kPreciserr | sim::cfsr::kBfarvalid);
    EXPECT_EQ(st.bfar, map::kTimer0Base + 0x24) << "the interrupt clear register";
    const uint32_t pc = b().read32(b().reg(UC_ARM_REG_MSP) + 24);
    EXPECT_TRUE(sim::map::kRom.contains(pc)) << "stacked PC 0x" << std::hex << pc << " is the service's code";
}

TEST_F(FaultTest, ParkedCoreTakesNoFurtherCaptureAndPrintsNothing) {
    bring_up();
    b().raise_nmi();
    b().run_for(1000);
    ASSERT_EQ(b().parked(), Parked::Nmi);
    const size_t sent = b().uart(0).sent().size();
    for (int k = 1; k <= 3; ++k) {
        b().schedule_pin_edge(b().now() + k * 160000, true);
        b().schedule_pin_edge(b().now() + k * 160000 + 80000, false);
    }
    b().set_stop_when_parked(false);
    b().run_for(1'000'000);
    EXPECT_EQ(b().parked(), Parked::Nmi);
    EXPECT_EQ(b().read8(sym("g_bFlags")), 0u);
    EXPECT_EQ(b().read32(sym("g_ui32LastCount")), 0u);
    EXPECT_EQ(b().uart(0).sent().size(), sent);
}

TEST_F(FaultTest, NmiParksInNmiSR) {
    ASSERT_TRUE(b().run_to("main", 100000));
    b().raise_nmi();
    b().run_for(1000);
    EXPECT_EQ(b().parked(), Parked::Nmi);
    EXPECT_EQ(b().reg(UC_ARM_REG_IPSR), sim::exc::kNmi);
}

TEST_F(FaultTest, UnexpectedEnabledInterruptParksInIntDefaultHandler) {
    bring_up();
    b().exceptions().enable_line(5, true);  // word 21: no handler of its own
    b().pend_exception(sim::exc::kFirstIrq + 5);
    b().run_for(1000);
    EXPECT_EQ(b().parked(), Parked::Default);
    EXPECT_EQ(b().reg(UC_ARM_REG_IPSR), sim::exc::kFirstIrq + 5);
}

TEST_F(FaultTest, InterruptWhoseWordHoldsNoHandlerFaults) {
    bring_up();
    b().exceptions().enable_line(41, true);  // word 57 holds 0
    b().pend_exception(sim::exc::kFirstIrq + 41);
    b().run_for(1000);
    EXPECT_EQ(b().parked(), Parked::Fault);
}

// Code placed in an unused part of flash by the test: each case must end in FaultISR.
struct BadCode {
    const char* what;
    uint16_t insn;
    uint32_t r0;
};
class BadCodeTest : public BoardTest, public ::testing::WithParamInterface<BadCode> {};

TEST_P(BadCodeTest, FaultsIntoFaultISR) {
    constexpr uint32_t kScratch = 0x0003F000;
    const uint16_t code[] = {GetParam().insn, 0xE7FE};
    b().write_bytes(kScratch, code, sizeof code);
    ASSERT_TRUE(b().run_to("main", 100000));
    EXPECT_THROW(b().call_addr(kScratch, {GetParam().r0}), std::runtime_error);
    EXPECT_EQ(b().parked(), Parked::Fault) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadCodeTest,
                         ::testing::Values(BadCode{"undefined instruction", 0xDE00, 0},
                                           BadCode{"branch that clears the Thumb bit", 0x4700, 0x0003F010},
                                           BadCode{"branch to nowhere", 0x4700, 0x30000001},
                                           BadCode{"store to flash", 0x6000, 0x00000100},
                                           BadCode{"execute from RAM", 0x4700, 0x20000401}));

}  // namespace
}  // namespace brindle::test
