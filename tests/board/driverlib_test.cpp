// The two driver routines that touch registers directly: pin unlock and timer read-out.
#include "tests/board/fixture.h"

namespace brindle::test {
namespace {

namespace map = sim::map;
constexpr uint32_t kPortF = 0x40025000, kTimer0 = 0x40030000;

// The routine must write commit_before | pins: 0xF0 with pin mask 0x01 gives 0xF1.
struct UnlockCase {
    uint32_t commit_before;
    uint8_t pins;
    uint32_t commit_written;
};
class UnlockTest : public BoardTest, public ::testing::WithParamInterface<UnlockCase> {};

TEST_P(UnlockTest, WritesKeyThenOrsPinsIntoCommit) {
    const auto& c = GetParam();
    // An access to an unclocked peripheral raises a bus fault, so the port gets its clock before
    // the routine runs.
    clock(map::kClassGpio, 5);
    auto& port = b().gpio(5);
    // The commit register is seeded while the port is unlocked. Locking it afterwards makes the
    // routine do its own unlock, so the final unlocked() check proves something.
    port.set_reg(sim::GpioPort::kLock, sim::GpioPort::kUnlockKey);
    port.set_reg(sim::GpioPort::kCommit, c.commit_before);
    port.set_reg(sim::GpioPort::kLock, 0);  // locked again
    b().clear_logs();

    b().call("GPIOUnlockPin", {kPortF, c.pins});

    // The comparison covers order and length: key first, then one read and one write of the commit
    // register. An extra access fails as well.
    const std::vector<Access> expected = {{kPortF + 0x520, true, 0x4C4F434B},
                                          {kPortF + 0x524, false, c.commit_before},
                                          {kPortF + 0x524, true, c.commit_written}};
    EXPECT_EQ(strip(cpu_accesses()), expected);
    // strip() drops the width, so it is checked here on the raw log.
    for (const auto& a : cpu_accesses()) EXPECT_EQ(a.width, 4) << "every access is one 32-bit word";
    EXPECT_EQ(port.reg(sim::GpioPort::kCommit), c.commit_written);
    EXPECT_TRUE(port.unlocked()) << "the port is not locked again";
}

// The cases include a bit already set (0xFF), an empty mask that still writes 0x5A back, and two
// pins in one call (0x81).
INSTANTIATE_TEST_SUITE_P(Cases, UnlockTest,
                         ::testing::Values(UnlockCase{0x00, 0x01, 0x01}, UnlockCase{0xF0, 0x01, 0xF1},
                                           UnlockCase{0xFF, 0x01, 0xFF}, UnlockCase{0x5A, 0x00, 0x5A},
                                           UnlockCase{0x00, 0x81, 0x81}));

TEST_F(BoardTest, UnlockedPinTakesTheTimerRoutingALockedOneIgnoresIt) {
    clock(map::kClassGpio, 5);
    auto& port = b().gpio(5);
    port.set_reg(sim::GpioPort::kAfsel, 0x01);
    EXPECT_EQ(port.reg(sim::GpioPort::kAfsel), 0u) << "PF0 comes out of reset locked";
    b().call("GPIOUnlockPin", {kPortF, 0x01});
    port.set_reg(sim::GpioPort::kAfsel, 0x01);
    EXPECT_EQ(port.reg(sim::GpioPort::kAfsel), 1u);
}

struct TimerReadCase {
    uint32_t selector;
    uint32_t offset;
};
class TimerValueTest : public BoardTest, public ::testing::WithParamInterface<TimerReadCase> {};

TEST_P(TimerValueTest, ReadsOneCountRegisterOnce) {
    clock(map::kClassTimer, 0);
    // The two counts differ, so the result shows which register was read. 0xFEDCBA98 fills all 32
    // bits, so a result cut to 16 or 24 bits would fail.
    b().timer0().load_counts(0x00ABCDEF, 0xFEDCBA98);
    b().clear_logs();
    const uint32_t got = b().call("TimerValueGet", {kTimer0, GetParam().selector});
    const auto log = cpu_accesses();
    // Fatal on a mismatch, because log[0] is indexed below.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].write);
    EXPECT_EQ(log[0].width, 4);
    EXPECT_EQ(log[0].addr, kTimer0 + GetParam().offset);
    EXPECT_EQ(got, GetParam().offset == 0x48 ? 0x00ABCDEFu : 0xFEDCBA98u) << "the word is returned unmasked";
}

// Only a selector of exactly 0xFF reads offset 0x48. 0x1FF shares its low byte yet reads 0x4C, so
// the whole word has to be compared.
INSTANTIATE_TEST_SUITE_P(Selectors, TimerValueTest,
                         ::testing::Values(TimerReadCase{0xFF, 0x48}, TimerReadCase{0x00, 0x4C},
                                           TimerReadCase{0x1FF, 0x4C}, TimerReadCase{0xFF00, 0x4C},
                                           TimerReadCase{0xFFFFFFFF, 0x4C}));

// A routine called from a test leaves the core as it found it, condition flags included: the
// selector test inside the routine sets its own flags, and a run that goes on after the call
// must see the caller's.
TEST_F(BoardTest, CallingARoutinePutsBackTheCallersFlags) {
    clock(map::kClassTimer, 0);
    constexpr uint32_t kNzcv = 0xF0000000;
    // Sets N, Z, C and V together. Selector 0x00 then takes the unequal path, where a leaked
    // comparison result would show up as a cleared Z. The 0xF8000000 mask also covers Q, which
    // must stay clear.
    b().set_reg(UC_ARM_REG_XPSR_NZCVQG, kNzcv);
    ASSERT_EQ(b().reg(UC_ARM_REG_XPSR) & 0xF8000000u, kNzcv);
    b().call("TimerValueGet", {kTimer0, 0x00});
    EXPECT_EQ(b().reg(UC_ARM_REG_XPSR) & 0xF8000000u, kNzcv);
}
}  // namespace
}  // namespace brindle::test
