// From reset to main: the stack pointer, floating-point access, the pre-initialisation hook and
// RAM initialisation, on the real image.
#include "tests/board/fixture.h"

namespace brindle::test {
namespace {


class ResetTest : public BoardTest {};

TEST_F(ResetTest, CoreStartsWithTheTableStackPointerAtResetISR) {
    EXPECT_EQ(b().reg(UC_ARM_REG_SP), kStackTop);
    EXPECT_EQ(b().reg(UC_ARM_REG_MSP), kStackTop);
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
    for (uint32_t a = kStackTop; a < kStackTop + 9; ++a) EXPECT_EQ(b().read8(a), 0u) << std::hex << a;
    // g_ui32Base is initialised from flash, not zeroed: it sits after the zeroed block.
    EXPECT_GE(sym("g_ui32Base"), kStackTop + 9);

    const uint32_t sp = b().reg(UC_ARM_REG_SP);
    EXPECT_EQ(sp % 8, 0u) << "main is entered with an 8-byte aligned stack";
    EXPECT_LE(sp, kStackTop);
    EXPECT_GT(sp, kStackTop - 32);
    EXPECT_EQ(b().reg(UC_ARM_REG_IPSR), 0u);
}

TEST_F(ResetTest, PreInitHookRunsAfterFpuAccessAndBeforeRamIsInitialised) {
    b().fill_ram(0x5A);
    ASSERT_TRUE(b().run_to("_runtime_pre_init", 100000));
    EXPECT_EQ(b().scs().cpacr() & 0x00F00000u, 0x00F00000u);
    EXPECT_EQ(b().read8(sym("g_bFlags")), 0x5Au) << "RAM is still untouched when the hook runs";
    EXPECT_EQ(b().reg(UC_ARM_REG_SP) & ~0x1Fu, (kStackTop - 1) & ~0x1Fu) << "the stack pointer is already set";
    ASSERT_TRUE(b().run_to("main", 100000));
    EXPECT_EQ(b().read8(sym("g_bFlags")), 0u);
}

TEST_F(ResetTest, ElfEntryIsTheRuntimeNotResetISRWhichOnlyBranchesThere) {
    const uint32_t entry = b().image().entry() & ~1u;
    EXPECT_NE(entry, sym("ResetISR"));
    EXPECT_EQ(entry, sym("_runtime_start"));

    // ResetISR is one unconditional branch (B, encoding T2 or T4) whose target is the entry.
    const uint32_t at = sym("ResetISR");
    const uint32_t w = b().read32(at);
    const uint16_t hw1 = uint16_t(w), hw2 = uint16_t(w >> 16);
    uint32_t target = 0;
    if ((hw1 & 0xF800) == 0xE000) {
        int32_t imm = (hw1 & 0x7FF) << 1;
        if (imm & 0x800) imm -= 0x1000;
        target = at + 4 + imm;
    } else {
        ASSERT_EQ(hw1 & 0xF800, 0xF000) << "ResetISR does not start with a branch";
        ASSERT_EQ(hw2 & 0xD000, 0x9000) << "ResetISR's first instruction is not B.W (a BL would push a return)";
        const uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
        const uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
        int32_t imm = int32_t((s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FF) << 12) | ((hw2 & 0x7FF) << 1));
        if (s) imm -= 1 << 25;
        target = at + 4 + imm;
    }
    EXPECT_EQ(target, entry);
}

TEST_F(ResetTest, ReturningFromMainParksInTheRuntimeLoopWithInterruptsStillTaken) {
    // Make main return at once: run to it and execute its caller's return path.
    ASSERT_TRUE(b().run_to("main", 100000));
    b().set_reg(UC_ARM_REG_PC, b().reg(UC_ARM_REG_LR) | 1u);
    b().run_for(1000);
    EXPECT_EQ(b().parked(), sim::Parked::AfterMain);
    EXPECT_EQ(b().reg(UC_ARM_REG_IPSR), 0u);
}

}  // namespace
}  // namespace brindle::test
