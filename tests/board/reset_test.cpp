#include "tests/board/fixture.h"

namespace brindle::test {
namespace {

using BootTest = BoardTest;

TEST_F(BootTest, ReachesMain) {
    EXPECT_EQ(b().reg(UC_ARM_REG_SP), 0x20000200u);
    ASSERT_TRUE(b().run_to("main", 100000));
}

}  // namespace
}  // namespace brindle::test
