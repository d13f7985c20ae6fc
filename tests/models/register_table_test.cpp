// The register table on its own, with a small model of three registers: reset values, the
// writable mask, hooks on read and write, and offsets where the block has no register.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "sim/periph/register_table.h"

namespace brindle::model_test {
namespace {

using sim::RegisterRow;
using sim::RegisterTable;

// A small block to drive the table with: rows() describes the registers, regs holds this object's
// values, and the hooks are plain members. The tests pass the block itself to read and write
// beside the offset, since a hook needs an object to run on.
struct Block {
    static constexpr uint32_t kCtl = 0x0, kStatus = 0x4, kClear = 0x8, kCount = 0xC;
    static std::span<const RegisterRow<Block>> rows();
    RegisterTable<Block> regs{rows()};
    uint32_t last_written = 0, last_before = 0, ctl_when_hooked = 0, count = 0;
    int ctl_writes = 0;

    // Keeps its arguments and also reads CTL back from inside the hook, so a test can tell whether
    // the store came before the call.
    void wrote_ctl(uint32_t written, uint32_t before) {
        ++ctl_writes;
        last_written = written;
        last_before = before;
        ctl_when_hooked = regs.get(kCtl);
    }
    // STATUS has no writable bits, so the hook changes it with set, which goes past the mask.
    // Writing 0x1 while STATUS holds 0x3 leaves 0x2.
    void wrote_clear(uint32_t written, uint32_t) { regs.set(kStatus, regs.get(kStatus) & ~written); }
    uint32_t read_count() const { return count * 2; }
};

std::span<const RegisterRow<Block>> Block::rows() {
    // Static, because the returned span only points at the array and would dangle if the rows were
    // locals.
    static constexpr std::array<RegisterRow<Block>, 4> kSpecs{{
        {kCtl, "CTL", 0x0000A500, 0x00FF00FF, nullptr, &Block::wrote_ctl},
        {kStatus, "STATUS", 0x3, 0},
        {kClear, "CLEAR", 0, 0, nullptr, &Block::wrote_clear},
        {kCount, "COUNT", 0, 0, &Block::read_count},
    }};
    return kSpecs;
}

TEST(RegisterTable, ComesOutOfResetWithEachRegistersResetValueAndGoesBackToItOnReset) {
    Block m;
    EXPECT_EQ(m.regs.read(m, Block::kCtl), 0x0000A500u);
    EXPECT_EQ(m.regs.read(m, Block::kStatus), 0x3u);
    m.regs.write(m, Block::kCtl, 0xFFFFFFFF);
    // A plain write could not move STATUS off 0x3, and the check after reset would then prove
    // nothing.
    m.regs.set(Block::kStatus, 0xF0);
    m.regs.reset();
    EXPECT_EQ(m.regs.get(Block::kCtl), 0x0000A500u);
    EXPECT_EQ(m.regs.get(Block::kStatus), 0x3u);
}

// The result is (before & ~mask) | (written & mask): 0x12345678 keeps 0x00340078 of itself and the
// A5 byte stays, giving 0x0034A578.
TEST(RegisterTable, AWriteStoresOnlyTheWritableBitsAndKeepsTheOthers) {
    struct Case {
        uint32_t written, expected;
    };
    // CTL: writable 0x00FF00FF, reset 0x0000A500 (the A5 byte is read-only).
    for (const Case c : {Case{0xFFFFFFFF, 0x00FFA5FF}, Case{0, 0x0000A500}, Case{0x12345678, 0x0034A578},
                         Case{0xFF00FF00, 0x0000A500}}) {
        Block m;
        m.regs.write(m, Block::kCtl, c.written);
        EXPECT_EQ(m.regs.read(m, Block::kCtl), c.expected) << std::hex << c.written;
    }
    Block m;
    m.regs.write(m, Block::kStatus, 0);  // nothing writable: a read-only register
    EXPECT_EQ(m.regs.get(Block::kStatus), 0x3u);
}

TEST(RegisterTable, TheWriteHookRunsAfterTheStoreWithTheValueAsWrittenAndTheValueBefore) {
    Block m;
    m.regs.write(m, Block::kCtl, 0xFFFFFFFF);
    EXPECT_EQ(m.ctl_writes, 1);
    EXPECT_EQ(m.last_written, 0xFFFFFFFFu);  // unmasked, as the write-one-to-clear hooks need
    EXPECT_EQ(m.last_before, 0x0000A500u);
    EXPECT_EQ(m.ctl_when_hooked, 0x00FFA5FFu);  // already stored when the hook runs
    // The value before is what the first write stored, 0x00FFA5FF, not the 0xFFFFFFFF it was
    // given.
    m.regs.write(m, Block::kCtl, 0);
    EXPECT_EQ(m.last_before, 0x00FFA5FFu);

    m.regs.write(m, Block::kClear, 0x1);  // write one to clear, through a hook
    EXPECT_EQ(m.regs.get(Block::kStatus), 0x2u);
    EXPECT_EQ(m.regs.get(Block::kClear), 0u);
}

TEST(RegisterTable, AReadHookReplacesTheStoredValueAndGetStillSeesTheStoredOne) {
    Block m;
    m.count = 21;
    EXPECT_EQ(m.regs.read(m, Block::kCount), 42u);
    // Puts a stored value under the hook that differs from both count and its double, so each
    // access path shows which source it used.
    m.regs.set(Block::kCount, 7);
    EXPECT_EQ(m.regs.read(m, Block::kCount), 42u);
    EXPECT_EQ(m.regs.get(Block::kCount), 7u);
}

TEST(RegisterTable, NamesTheRegistersAndOffsetsWithoutOneReadZeroAndIgnoreWrites) {
    Block m;
    EXPECT_STREQ(m.regs.name(Block::kStatus), "STATUS");
    EXPECT_STREQ(m.regs.name(Block::kCount), "COUNT");
    // An offset inside CTL's word, the one just past COUNT, and the last word of a 4 KB block.
    for (const uint32_t offset : {0x2u, 0x10u, 0xFFCu}) {
        EXPECT_EQ(m.regs.name(offset), nullptr);
        m.regs.write(m, offset, 0xFFFFFFFF);
        m.regs.set(offset, 0xFFFFFFFF);
        EXPECT_EQ(m.regs.read(m, offset), 0u);
        EXPECT_EQ(m.regs.get(offset), 0u);
    }
    // Had offset 0x2 been rounded down to CTL, its value would have changed and its hook would
    // have run.
    EXPECT_EQ(m.regs.get(Block::kCtl), 0x0000A500u);
    EXPECT_EQ(m.ctl_writes, 0);
}

}  // namespace
}  // namespace brindle::model_test
