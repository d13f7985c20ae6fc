// From reset to main: the stack pointer, floating-point access, the pre-initialisation hook and
// RAM initialisation, on the real image.
#include "tests/board/fixture.h"

#include <algorithm>

#include "sim/signal/periodic.h"

namespace brindle::test {
namespace {

class ResetTest : public BoardTest {};

TEST_F(ResetTest, StackBlockComesFromTheImageAndMatchesTheVectorTable) {
    // The board's stack block is what the link laid out, and the vector table's initial stack
    // pointer is its top.
    const StackBlock file = image_stack(BRINDLE_ELF);
    EXPECT_EQ(b().stack_range().low, file.low);
    EXPECT_EQ(b().stack_range().top, file.top);
    EXPECT_EQ(file.low, sim::map::kRamBase) << "the stack comes first in RAM";
    EXPECT_EQ(b().read32(sim::map::kFlashBase), file.top);
}

TEST_F(ResetTest, CoreStartsWithTheTableStackPointerAtResetISR) {
    EXPECT_EQ(b().reg(UC_ARM_REG_SP), stack_top());
    EXPECT_EQ(b().reg(UC_ARM_REG_MSP), stack_top());
    EXPECT_EQ(b().pc(), sym("ResetISR"));
    EXPECT_EQ(b().reg(UC_ARM_REG_IPSR), 0u) << "reset runs in thread mode";
}

TEST_F(ResetTest, MainStartsWithFloatingPointAccessAndInitialisedRamDespiteGarbage) {
    b().fill_ram(0xA5);
    // Privileged-only access granted before: the read-modify-write raises it to full access. (Only
    // the floating-point unit's fields exist in the register; the others read as zero.)
    b().scs().write_at(sim::scs::kCpacr, 4, 0x00500000);
    b().clear_logs();
    ASSERT_TRUE(b().run_to("main", 100000));

    EXPECT_EQ(b().scs().cpacr(), 0x00F00000u);
    const auto log = strip(cpu_accesses());
    const std::vector<Access> expected = {{0xE000ED88, false, 0x00500000}, {0xE000ED88, true, 0x00F00000}};
    EXPECT_EQ(log, expected) << "start-up touches only the coprocessor access register, read then written";

    for (const char* v : {"g_ui32EdgeCount", "g_ui32LastCount", "g_ui32Base"}) EXPECT_EQ(b().read32(sym(v)), 0u) << v;
    EXPECT_EQ(b().read8(sym("g_bFlags")), 0u);
    // The whole zero-initialised block, 9 bytes from the stack top, is cleared.
    for (uint32_t a = stack_top(); a < stack_top() + 9; ++a) EXPECT_EQ(b().read8(a), 0u) << std::hex << a;
    // g_ui32Base is initialised from flash, not zeroed: it sits after the zeroed block.
    EXPECT_GE(sym("g_ui32Base"), stack_top() + 9);

    const uint32_t sp = b().reg(UC_ARM_REG_SP);
    EXPECT_EQ(sp % 8, 0u) << "main is entered with an 8-byte aligned stack";
    EXPECT_LE(sp, stack_top());
    EXPECT_GT(sp, stack_top() - 32);
    EXPECT_EQ(b().reg(UC_ARM_REG_IPSR), 0u);
}

TEST_F(ResetTest, PreInitHookRunsAfterFpuAccessAndBeforeRamIsInitialised) {
    b().fill_ram(0x5A);
    ASSERT_TRUE(b().run_to("_runtime_pre_init", 100000));
    EXPECT_EQ(b().scs().cpacr() & 0x00F00000u, 0x00F00000u);
    EXPECT_EQ(b().read8(sym("g_bFlags")), 0x5Au) << "RAM is still untouched when the hook runs";
    EXPECT_EQ(b().reg(UC_ARM_REG_SP) & ~0x1Fu, (stack_top() - 1) & ~0x1Fu) << "the stack pointer is already set";
    ASSERT_TRUE(b().run_to("main", 100000));
    EXPECT_EQ(b().read8(sym("g_bFlags")), 0u);
}

TEST_F(ResetTest, ElfEntryIsTheRuntimeNotResetISRWhichOnlyBranchesThere) {
    const uint32_t entry = b().image().entry() & ~1u;
    EXPECT_NE(entry, sym("ResetISR"));
    EXPECT_EQ(entry, sym("_runtime_start"));

    // One instruction from reset reaches the entry, with nothing pushed and no return address: a
    // plain branch, not a call.
    b().set_exact(true);
    const uint32_t sp = b().reg(UC_ARM_REG_SP), lr = b().reg(UC_ARM_REG_LR);
    b().step(1);
    EXPECT_EQ(b().pc(), entry);
    EXPECT_EQ(b().reg(UC_ARM_REG_SP), sp);
    EXPECT_EQ(b().reg(UC_ARM_REG_LR), lr);
}

TEST_F(ResetTest, TheRuntimeSetsTheStackPointerToExactlyTheStackTopBeforeAnythingElse) {
    // Started at its entry, as a debugger or loader does, with the stack pointer anywhere.
    const uint32_t top = sym("__STACK_TOP");
    ASSERT_EQ(top, stack_top());
    b().set_reg(UC_ARM_REG_SP, 0x20001F00);
    b().set_reg(UC_ARM_REG_MSP, 0x20001F00);
    b().set_reg(UC_ARM_REG_PC, b().image().entry() | 1u);
    b().clear_logs();
    ASSERT_TRUE(b().run_to("_runtime_boot", 1000));
    EXPECT_EQ(b().reg(UC_ARM_REG_MSP), top);
    EXPECT_EQ(b().reg(UC_ARM_REG_SP), top);
    EXPECT_TRUE(b().mmio_log().empty()) << "nothing is touched before the stack is set";
}

TEST_F(ResetTest, RamIsInitialisedZeroBlockFirstThenTheInitialValuesByteByByteOnce) {
    b().fill_ram(0xA5);
    const uint32_t bss = stack_top(), bss_end = stack_top() + 9;  // 9 bytes of zero-initialised variables
    const uint32_t data = sym("g_ui32Base"), data_end = data + 4;
    ASSERT_GE(data, bss_end);
    b().watch_ram(bss, data_end);
    ASSERT_TRUE(b().run_to("main", 100000));

    std::vector<int> writes_to(data_end - bss, 0);
    bool data_begun = false;
    for (const auto& w : b().ram_writes()) {
        for (uint32_t a = w.addr; a < w.addr + w.width; ++a) {
            ASSERT_TRUE((a >= bss && a < bss_end) || (a >= data && a < data_end))
                << "a write outside the blocks at " << std::hex << a;
            ++writes_to[a - bss];
            const bool in_data = a >= data;
            if (in_data) data_begun = true;
            EXPECT_FALSE(!in_data && data_begun)
                << "zeroing at 0x" << std::hex << a << " after the initial values began";
        }
    }
    for (uint32_t a = bss; a < bss_end; ++a) EXPECT_EQ(writes_to[a - bss], 1) << "zeroed once: 0x" << std::hex << a;
    for (uint32_t a = data; a < data_end; ++a) EXPECT_EQ(writes_to[a - bss], 1) << "filled once: 0x" << std::hex << a;
    EXPECT_EQ(b().read32(data), 0u);
}

TEST_F(ResetTest, ReturningFromMainParksInTheRuntimeLoopWithInterruptsStillTaken) {
    // Bring-up runs to the report loop; then main returns to its caller, the runtime.
    ASSERT_TRUE(b().run_to("main", 100000));
    const uint32_t caller = b().reg(UC_ARM_REG_LR), caller_sp = b().reg(UC_ARM_REG_SP);
    b().run_for(20000);
    ASSERT_TRUE(b().timer0().capturing_a());
    b().set_reg(UC_ARM_REG_SP, caller_sp);
    b().set_reg(UC_ARM_REG_PC, caller | 1u);
    b().run_for(1000);
    ASSERT_EQ(b().parked(), sim::Parked::AfterMain);
    const size_t printed = b().uart(0).sent().size();

    // Two rising edges 7 ms apart: the capture handler still runs and hands over the interval.
    const uint64_t t = b().now() + 1000;
    for (uint64_t at : {t, t + 7 * kHz / 1000}) {
        b().schedule_pin_edge(at, true);
        b().schedule_pin_edge(at + 8000, false);
    }
    const uint64_t taken = b().exceptions_taken();
    b().run_for(7 * kHz / 1000 + 100000);
    EXPECT_EQ(b().exceptions_taken() - taken, 2u) << "one capture interrupt per rising edge";
    EXPECT_EQ(b().read32(sym("g_ui32EdgeCount")), 7 * kHz / 1000);
    EXPECT_EQ(b().read8(sym("g_bFlags")), 1u) << "handed over, never reported";
    EXPECT_EQ(b().uart(0).sent().size(), printed) << "nothing printed once main has returned";
    EXPECT_EQ(b().parked(), sim::Parked::AfterMain);
    EXPECT_EQ(b().reg(UC_ARM_REG_IPSR), 0u);
}

// AIRCR.SYSRESETREQ from a running firmware: the core and the peripherals start again (the
// image boots and brings the board up afresh), while board time, the input signal and whoever
// watches the serial line go on; the reports resume.
TEST_F(ResetTest, ASoftwareResetRestartsTheFirmwareWhileTimeTheSignalAndTheSerialLineGoOn) {
    constexpr int64_t kPeriod = 250'000'000'000;  // ps
    b().set_input(std::make_unique<sim::PeriodicSource>(kPeriod, 0.5, 0, 1, kPeriod));
    std::string seen;
    b().uart(0).on_char([&](const sim::UartChar& c) { seen.push_back(static_cast<char>(c.value)); });
    const std::string line = "Time between edges: 250 milliseconds\r";
    b().run_until(b().cycles_from_ps(2 * kPeriod + 20'000'000'000));
    ASSERT_NE(seen.find(line), std::string::npos) << seen;
    const size_t before = seen.size();
    const uint64_t edges = b().edges_sent();

    const uint64_t at = b().now();
    b().scs().write_at(sim::scs::kAircr, 4, 0x05FA0004);  // VECTKEY, SYSRESETREQ
    b().run_for(10);
    EXPECT_GE(b().now(), at) << "board time does not go back";
    EXPECT_EQ(b().timer0().captures(), 0u) << "timer 0 came out of reset";
    EXPECT_EQ(b().exceptions().active_count(), 0u);

    b().run_until(b().cycles_from_ps(6 * kPeriod + 20'000'000'000));
    EXPECT_EQ(b().edges_sent(), edges + 4) << "the signal went on, no edge lost";
    const std::string after = seen.substr(before);
    // The first interval after the reset is measured from the timer's new start; then the period.
    EXPECT_EQ(after.rfind(line), after.size() - line.size()) << after;
    EXPECT_GE(std::count(after.begin(), after.end(), '\r'), 3) << after;
}

// The three kinds of reset against what each keeps: a debugger's reset starts the core from the
// vector table that is in flash now (a debugger's load), a power-on reset programs the image again.
TEST_F(ResetTest, ADebuggerResetKeepsFlashAndStartsFromItsVectorTableWhilePowerOnRestoresTheImage) {
    const uint32_t reset_isr = sym("ResetISR"), other = sym("main");
    const uint32_t sp = b().read32(sim::map::kFlash.base);
    ASSERT_TRUE(b().run_to("main", 100000));
    b().fill_ram(0x33);
    // A debugger loads an image whose reset handler is elsewhere and whose stack is lower.
    const uint32_t words[2] = {sp - 0x40, other | 1u};
    b().write_bytes(sim::map::kFlash.base, words, sizeof words);

    b().reset(sim::ResetKind::Debugger);
    EXPECT_EQ(b().pc(), other) << "started from the vector table in flash";
    EXPECT_EQ(b().reg(UC_ARM_REG_MSP), sp - 0x40);
    EXPECT_EQ(b().now(), 0u) << "board time starts again";
    EXPECT_TRUE(b().mmio_log().empty() && b().rom_log().empty()) << "logs start again";
    EXPECT_EQ(b().read32(sim::map::kFlash.base + 4), other | 1u) << "flash keeps what was loaded";
    EXPECT_EQ(b().read8(sim::map::kRam.base + 0x100), 0x33u) << "RAM is not cleared";
    // The loaded code runs: main brings the board up from where the patched vector sent the core.
    b().run_for(200000);
    EXPECT_TRUE(b().uart(0).enabled()) << "main ran from the patched reset vector";

    b().reset(sim::ResetKind::PowerOn);
    EXPECT_EQ(b().pc(), reset_isr) << "the image is back in flash";
    EXPECT_EQ(b().reg(UC_ARM_REG_MSP), sp);
    EXPECT_EQ(b().read32(sim::map::kFlash.base + 4), reset_isr | 1u);
    ASSERT_TRUE(b().run_to("main", 100000));
}

}  // namespace
}  // namespace brindle::test
