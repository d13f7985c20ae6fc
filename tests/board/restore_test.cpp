// What the board puts back: the core's registers after a call into the image, however the call
// ends; and, after a reset, nothing of what it worked out about code that is no longer there.
#include "tests/board/fixture.h"

#include <array>

namespace brindle::test {
namespace {

constexpr std::array<int, 5> kKept = {UC_ARM_REG_PC, UC_ARM_REG_LR, UC_ARM_REG_SP, UC_ARM_REG_R4, UC_ARM_REG_PRIMASK};

std::array<uint32_t, kKept.size()> registers(sim::Board& b) {
    std::array<uint32_t, kKept.size()> r{};
    for (size_t i = 0; i < kKept.size(); ++i) r[i] = b.reg(kKept[i]);
    return r;
}

// A call that does not return, and why.
struct Unfinished {
    const char* why;
    const char* breakpoint;  // a breakpoint the call runs into, or none
    uint64_t max_cycles;
};
class CallTest : public BoardTest, public ::testing::WithParamInterface<Unfinished> {};

TEST_P(CallTest, ACallThatDoesNotReturnPutsTheRegistersBack) {
    ASSERT_TRUE(b().run_to("main", 100000));
    b().set_reg(UC_ARM_REG_R4, 0x12345678);
    const auto before = registers(b());
    if (GetParam().breakpoint) b().add_breakpoint(sym(GetParam().breakpoint));
    // main never returns; bring-up calls ConfigureUART.
    EXPECT_THROW(b().call("main", {}, GetParam().max_cycles), std::runtime_error) << GetParam().why;
    if (GetParam().breakpoint) b().remove_breakpoint(sym(GetParam().breakpoint));
    EXPECT_EQ(registers(b()), before) << GetParam().why;
    // And the board goes on from there: the next call returns.
    EXPECT_EQ(b().call("SysCtlClockGet", {}, 10000), kHz);
    EXPECT_EQ(registers(b()), before);
}

INSTANTIATE_TEST_SUITE_P(Endings, CallTest,
                         ::testing::Values(Unfinished{"cycle limit", nullptr, 5000},
                                           Unfinished{"a breakpoint", "ConfigureUART", 1'000'000}));

class PatchedCodeTest : public BoardTest {};

TEST_F(PatchedCodeTest, AResetForgetsWhatWasWorkedOutAboutIt) {
    // The image's own clock-rate query, timed on a fresh board.
    const uint32_t fn = sym("SysCtlClockGet");
    auto timed_call = [&] {
        EXPECT_TRUE(b().run_to("main", 100000));
        const uint64_t start = b().now();
        const uint32_t hz = b().call("SysCtlClockGet");
        return std::pair{hz, b().now() - start};
    };
    const auto fresh = timed_call();

    // Its first block patched (same place, same length: a quicker way out), run, and the board
    // reset: the image's code is back, and so are its cycles.
    const uint16_t patch[] = {0x2000, 0xBF00, 0xBF00, 0xBF00, 0xBF00, 0x4770};  // movs r0, #0; nop x4; bx lr
    b().write_bytes(fn, patch, sizeof patch);
    ASSERT_TRUE(b().run_to("main", 100000));
    ASSERT_EQ(b().call("SysCtlClockGet"), 0u) << "the patch ran";
    b().reset();
    const auto after = timed_call();
    EXPECT_EQ(after.first, fresh.first);
    EXPECT_EQ(after.second, fresh.second) << "cycles of the image's clock-rate query";
}

}  // namespace
}  // namespace brindle::test
