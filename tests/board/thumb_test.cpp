// The board's Thumb decoding helpers against encodings the GNU assembler produced for the
// Cortex-M4 (arm-none-eabi-as, objdump), without the emulator.
#include <gtest/gtest.h>

#include <vector>

#include "sim/cpu/thumb.h"

namespace {

using namespace brindle::sim;

std::vector<uint8_t> bytes(std::initializer_list<uint16_t> halfwords) {
    std::vector<uint8_t> b;
    for (uint16_t h : halfwords) {
        b.push_back(uint8_t(h));
        b.push_back(uint8_t(h >> 8));
    }
    return b;
}

struct Insn {
    const char* text;
    std::initializer_list<uint16_t> halfwords;
    bool pure;
};

// Each instruction alone: its length, and whether a block of it could change anything but registers.
const Insn kInsns[] = {
    {"str r1, [r0]", {0x6001}, false},
    {"ldr r2, [r0, #24]", {0x6982}, true},
    {"str r1, [r0, r2]", {0x5081}, false},
    {"strh r1, [r0, r2]", {0x5281}, false},
    {"strb r1, [r0, r2]", {0x5481}, false},
    {"ldr r1, [r0, r2]", {0x5881}, true},
    {"strb r1, [r0, #1]", {0x7041}, false},
    {"strh r1, [r0, #2]", {0x8041}, false},
    {"str r1, [sp, #4]", {0x9101}, false},
    {"ldr r1, [sp, #4]", {0x9901}, true},
    {"push {r4, lr}", {0xB510}, false},
    {"pop {r4, pc}", {0xBD10}, true},
    {"stmia r0!, {r1, r2}", {0xC006}, false},
    {"ldmia r0!, {r1, r2}", {0xC806}, true},
    {"svc 0", {0xDF00}, false},
    {"bkpt 0", {0xBE00}, false},
    {"cpsie i", {0xB662}, false},
    {"cpsid i", {0xB672}, false},
    {"b .", {0xE7FE}, true},  // 0b11100: the last 16-bit prefix before the 32-bit ones
    {"bx lr", {0x4770}, true},
    {"nop", {0xBF00}, true},
    {"str.w r1, [r0, #256]", {0xF8C0, 0x1100}, false},
    {"strb.w r1, [r0, #256]", {0xF880, 0x1100}, false},
    {"ldr.w r1, [r0, #256]", {0xF8D0, 0x1100}, true},
    {"strd r2, r3, [r0]", {0xE9C0, 0x2300}, false},
    {"ldrd r2, r3, [r0]", {0xE9D0, 0x2300}, true},
    {"stmdb sp!, {r4-r6, lr}", {0xE92D, 0x4070}, false},
    {"strex r2, r1, [r0]", {0xE840, 0x1200}, false},
    {"vpush {s16}", {0xED2D, 0x8A01}, false},
    {"vstr s0, [r0]", {0xED80, 0x0A00}, false},
    {"vldr s0, [r0]", {0xED90, 0x0A00}, true},
    {"msr PRIMASK, r0", {0xF380, 0x8810}, false},
    {"mrs r0, PRIMASK", {0xF3EF, 0x8010}, true},
    {"bl .", {0xF7FF, 0xFFFE}, true},
};

TEST(ThumbDecoding, LengthAndPurityOfEachEncoding) {
    for (const auto& i : kInsns) {
        SCOPED_TRACE(i.text);
        const auto code = bytes(i.halfwords);
        const uint16_t first = *i.halfwords.begin();
        EXPECT_EQ(thumb::is_thumb32(first), i.halfwords.size() == 2);
        EXPECT_EQ(thumb::insn_length(first), 2 * i.halfwords.size());
        EXPECT_EQ(thumb::count_insns(code), 1u);
        EXPECT_EQ(thumb::is_pure(code), i.pure);
    }
}

TEST(ThumbDecoding, BlocksMixingLengths) {
    // ldr r2, [r0, #24]; lsls r2, r2, #26; bmi .-4; str r1, [r0]; bx lr: the ROM's wait-and-store body.
    const auto wait_and_store = bytes({0x6982, 0x0692, 0xD4FC, 0x6001, 0x4770});
    EXPECT_EQ(thumb::count_insns(wait_and_store), 5u);
    EXPECT_FALSE(thumb::is_pure(wait_and_store));
    // Its polling part alone stores nothing.
    EXPECT_TRUE(thumb::is_pure(std::span(wait_and_store).first(6)));
    // ldr.w r1, [r0, #256]; movs r0, #1; bl .; a store after two 32-bit instructions is still seen.
    const auto mixed = bytes({0xF8D0, 0x1100, 0x2001, 0xF7FF, 0xFFFE, 0x6001});
    EXPECT_EQ(thumb::count_insns(mixed), 4u);
    EXPECT_FALSE(thumb::is_pure(mixed));
    EXPECT_TRUE(thumb::is_pure(std::span(mixed).first(10)));
}

TEST(ThumbDecoding, ItBlockReach) {
    struct Case {
        const char* text;
        std::initializer_list<uint16_t> halfwords;
        unsigned count;
        uint32_t bytes;
    };
    const Case cases[] = {
        {"it eq; movs r0, #1", {0xBF08, 0x2001, 0x2002}, 1, 4},
        {"ite eq; movs r0, #1; ldr.w r1, [r0, #256]", {0xBF0C, 0x2001, 0xF8D0, 0x1100, 0x2002}, 2, 8},
        {"itttt eq; four 32-bit loads",
         {0xBF01, 0xF8D0, 0x1100, 0xF8D0, 0x1100, 0xF8D0, 0x1100, 0xF8D0, 0x1100},
         4,
         18},
        {"nop (a hint, not an IT)", {0xBF00, 0x2001}, 0, 0},
        {"movs r0, #1", {0x2001}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto code = bytes(c.halfwords);
        EXPECT_EQ(thumb::is_it(*c.halfwords.begin()), c.count != 0);
        if (c.count) {
            EXPECT_EQ(thumb::it_count(*c.halfwords.begin()), c.count);
        }
        EXPECT_EQ(thumb::it_block_bytes(code), c.bytes);
    }
}

TEST(ThumbDecoding, EncodersMatchTheAssembler) {
    using namespace thumb::encode;
    EXPECT_EQ(ldr_imm(2, 0, 0x18), 0x6982);      // ldr r2, [r0, #24]
    EXPECT_EQ(str_imm(1, 0, 0), 0x6001);         // str r1, [r0]
    EXPECT_EQ(str_imm(1, 0, 4), 0x6041);         // str r1, [r0, #4]
    EXPECT_EQ(lsls_imm(2, 2, 26), 0x0692);       // lsls r2, r2, #26
    EXPECT_EQ(bmi(0x104, 0x100), 0xD4FC);        // bmi back to the instruction two before
    EXPECT_EQ(b(0x24, 0x24), 0xE7FE);            // b .
    EXPECT_EQ(b(0x100102C, 0x1001100), 0xE068);  // forward, across slots to a body
}

}  // namespace
