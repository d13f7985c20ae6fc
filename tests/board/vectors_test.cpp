// The vector table in flash and the terminal handlers it names.
#include "tests/board/fixture.h"

namespace brindle::test {
namespace {

class VectorTest : public BoardTest {};

// Interrupt words that hold no handler at all.
constexpr std::pair<unsigned, unsigned> kEmptyIrqWords[] = {{57, 58},  {68, 69},   {80, 83},
                                                            {88, 107}, {123, 124}, {130, 131}};

TEST_F(VectorTest, All155WordsHoldWhatEachExceptionNeeds) {
    const uint32_t dflt = sym("IntDefaultHandler") | 1u;
    std::vector<uint32_t> expected(155, dflt);
    expected[0] = stack_top();
    expected[1] = sym("ResetISR") | 1u;
    expected[2] = sym("NmiSR") | 1u;
    expected[3] = sym("FaultISR") | 1u;
    for (unsigned w : {7u, 8u, 9u, 10u, 13u}) expected[w] = 0;
    for (auto [lo, hi] : kEmptyIrqWords)
        for (unsigned w = lo; w <= hi; ++w) expected[w] = 0;
    expected[35] = sym("Timer0AIntHandler") | 1u;

    ASSERT_EQ(b().image().find("g_pfnVectors")->value, 0u) << "the table is at address 0";
    EXPECT_EQ(b().image().find("g_pfnVectors")->size, 155u * 4);
    for (unsigned w = 0; w < 155; ++w) EXPECT_EQ(b().read32(4 * w), expected[w]) << "vector word " << w;

    // The interrupt words as the image holds them: 32 empty, 106 to the default handler, one capture.
    unsigned zeros = 0, defaults = 0;
    for (unsigned w = 16; w < 155; ++w) {
        zeros += b().read32(4 * w) == 0;
        defaults += b().read32(4 * w) == dflt;
    }
    EXPECT_EQ(zeros, 32u);
    EXPECT_EQ(defaults, 106u);
}

TEST_F(VectorTest, TerminalHandlersAreDistinctBranchesToSelf) {
    const uint32_t nmi = sym("NmiSR"), fault = sym("FaultISR"), dflt = sym("IntDefaultHandler");
    EXPECT_NE(nmi, fault);
    EXPECT_NE(nmi, dflt);
    EXPECT_NE(fault, dflt);
    for (uint32_t a : {nmi, fault, dflt}) EXPECT_EQ(b().read32(a) & 0xFFFF, 0xE7FEu) << b().image().describe(a);
}

}  // namespace
}  // namespace brindle::test
