// Where a data fault happened, from the start of a block and the registers before the faulting
// instruction: the instruction is found by the access it makes, not by where the emulator stopped.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/cpu/fault_locator.h"
#include "sim/cpu/thumb.h"

namespace brindle::test {
namespace {

using namespace sim;
using namespace sim::thumb::encode;

constexpr uint32_t kBase = 0x100, kR2 = 0x40000000, kR4 = 0x50000000;

// movs r0, #1; ldr.w r6, [r2, #0x810]; ldr r3, [r2, #4]; str r3, [r2, #4]; ldr r5, [r2]; ldr r3, [r4]
// The 32-bit load's second halfword, read on its own, is "ldr r0, [r2]": a search that stepped
// into the middle of it would stop there.
const std::vector<uint16_t> kCode = {0x2001,           0xF8D2,           0x6810,          ldr_imm(3, 2, 4),
                                     str_imm(3, 2, 4), ldr_imm(5, 2, 0), ldr_imm(3, 4, 0)};
constexpr uint32_t kEnd = kBase + 2 * 7;

CodeReader reader(uint32_t readable_end = kEnd) {
    return [readable_end](uint32_t pc, std::array<uint8_t, 4>& code) {
        if (pc < kBase || pc + 2 > readable_end) return false;
        code.fill(0);
        const size_t i = (pc - kBase) / 2;
        std::memcpy(code.data(), &kCode[i], 2);
        if (i + 1 < kCode.size()) std::memcpy(code.data() + 2, &kCode[i + 1], 2);
        return true;
    };
}

std::array<uint32_t, 16> regs() {
    std::array<uint32_t, 16> r{};
    r[2] = kR2;
    r[4] = kR4;
    return r;
}

struct Case {
    const char* what;
    uint32_t addr;
    bool write;
    std::optional<uint32_t> at;
};

TEST(FaultLocator, FindsTheInstructionWhoseAccessCoversTheAddress) {
    const Case cases[] = {
        {"a 16-bit load", kR2 + 4, false, kBase + 6},
        {"the store, not the load of the same word before it", kR2 + 4, true, kBase + 8},
        {"a byte inside a 32-bit load's word", kR2 + 0x812, false, kBase + 2},
        {"past a 32-bit instruction, not inside it", kR2, false, kBase + 10},
        {"a load through another base register", kR4 + 3, false, kBase + 12},
        {"an address no instruction reaches", kR2 + 8, false, std::nullopt},
        {"a write where only loads reach", kR2, true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(locate_data_fault(kBase, kEnd, regs(), {c.addr, c.write}, reader()), c.at) << c.what;
}

TEST(FaultLocator, LooksNoFurtherThanTheBlockOrReadableCode) {
    EXPECT_EQ(locate_data_fault(kBase, kEnd - 2, regs(), {kR4, false}, reader()), std::nullopt) << "block end";
    EXPECT_EQ(locate_data_fault(kBase, kEnd, regs(), {kR4, false}, reader(kEnd - 2)), std::nullopt) << "code end";
    // From later in the block (the emulator named a later start): earlier instructions are not it.
    EXPECT_EQ(locate_data_fault(kBase + 8, kEnd, regs(), {kR2 + 4, false}, reader()), std::nullopt);
}

}  // namespace
}  // namespace brindle::test
