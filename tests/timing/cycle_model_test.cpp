// The cycle model on its own: decoding real Thumb-2 code (the timing test image's sequences) into
// the manual's costs, and the run-time rules (refill, division, pipelining, IT blocks).
#include <gtest/gtest.h>

#include <span>

#include "sim/cpu/cycle_model.h"
#include "sim/elf/elf_image.h"
#include "tests/timing/sequences.h"

namespace brindle::test::timing {
namespace {

using namespace sim::cycles;

// Tests the model from two sides: the fixture tests decode sequences out of the timing ELF and
// check instruction classes, costs and block totals, while the plain tests hand made-up values to
// divide_cycles, refill and pipelines. sequence() turns a name into a Block through the image's
// in_ and out_ symbols. Costs that depend on what ran before go through a Tracker: ran() records
// an instruction, and arrive() on the next one gives the cycles to add or take off. The image is
// loaded once and shared by the fixture's tests.
class ImageCode : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image_ = new sim::ElfImage(sim::ElfImage::load(BRINDLE_TIMING_ELF)); }
    static void TearDownTestSuite() {
        delete image_;
        image_ = nullptr;
    }
    // The range is [begin, end) in load addresses and must lie within one segment. A miss records
    // a failure and returns an empty span, so the caller carries on with no bytes.
    static std::span<const uint8_t> code(uint32_t begin, uint32_t end) {
        for (const auto& s : image_->segments())
            if (begin >= s.load_addr && end <= s.load_addr + s.bytes.size())
                return std::span<const uint8_t>(s.bytes).subspan(begin - s.load_addr, end - begin);
        ADD_FAILURE() << "no code at " << begin;
        return {};
    }
    // The sequence's own instructions, and the bracket's nop after them (a refill owed by the
    // sequence's last instruction is charged to it).
    static Block sequence(std::string_view name) {
        const uint32_t in = image_->address_of("in_" + std::string(name));
        const uint32_t out = image_->address_of("out_" + std::string(name));
        // The nop at out_ is a 16-bit instruction, hence the 2. The address goes along with the
        // bytes because refill costs depend on where a target sits in its word.
        return analyse(code(in, out + 2), in);
    }
    static sim::ElfImage* image_;
};
sim::ElfImage* ImageCode::image_ = nullptr;

TEST_F(ImageCode, StraightSequencesCostTheirHandCounts) {
    for (const auto& s : kSequences) {
        if (!s.straight) continue;
        const Block b = sequence(s.name);
        ASSERT_FALSE(b.insns.empty()) << s.name;
        EXPECT_EQ(b.insns.back().cls, Class::Hint) << s.name << ": the bracket's nop ends the block";
        // The block's total includes the nop at 1 cycle, which the table leaves out: ldm4 comes to
        // 6 here against 5 in its row.
        EXPECT_EQ(b.cycles - 1, s.cycles) << s.name << ": " << s.why;
        EXPECT_FALSE(b.dynamic) << s.name;
    }
}

TEST_F(ImageCode, BranchesAreSettledByWhereExecutionGoesNext) {
    // movs, cmp, beq, nop, nop | the bracket's nop: the beq is taken or falls through.
    const Block b = sequence("branch_taken");
    ASSERT_EQ(b.insns.size(), 6u);
    const Insn& beq = b.insns[2];
    ASSERT_EQ(beq.cls, Class::CondBranch);
    EXPECT_EQ(beq.redirect, Redirect::IfTaken);
    Tracker t;
    t.ran(beq);
    // Both arrivals are asked after a single ran(), so arrive() must leave the recorded branch in
    // place. Index 3 directly follows the beq, which makes it the fall-through; index 5 is the
    // branch target.
    EXPECT_EQ(t.arrive(b.insns[3]), 0) << "falling through costs nothing more";
    EXPECT_EQ(t.arrive(b.insns[5]), 1) << "taken to a 16-bit target: P = 1";

    const Block split = sequence("branch_taken_split_target");
    const Insn& target = split.insns[5];
    ASSERT_TRUE(target.wide());
    // A 4-byte instruction at, say, 0x102 reaches into the word at 0x104, so one word fetch cannot
    // supply it.
    ASSERT_EQ(target.addr % 4, 2u);
    t.ran(split.insns[2]);
    EXPECT_EQ(t.arrive(target), 2) << "a 32-bit target at a halfword boundary needs two fetches";

    // bx lr: the target comes from a register.
    const uint32_t leaf = image_->address_of("leaf");
    const Block ret = analyse(code(leaf, leaf + 2), leaf);
    ASSERT_EQ(ret.insns.at(0).cls, Class::BranchReg);
    t.ran(ret.insns[0]);
    // This is the same 16-bit nop that cost 1 after the beq; the register target adds the other
    // cycle.
    EXPECT_EQ(t.arrive(b.insns[5]), 2);
    t.forget();
    EXPECT_EQ(t.arrive(b.insns[5]), 0) << "after an exception nothing carries over";
}

TEST_F(ImageCode, InstructionsInsideAnItBlockCostOneUnlessTheyRun) {
    const Block b = sequence("it_load_fails");  // movs, cmp, ite eq, ldreq, movne | nop
    ASSERT_EQ(b.insns.size(), 6u);
    EXPECT_EQ(b.insns[2].cls, Class::It);
    EXPECT_EQ(b.insns[2].it_count, 2);
    const Insn& ldr = b.insns[3];
    const Insn& mov = b.insns[4];
    EXPECT_TRUE(ldr.governed && mov.governed);
    EXPECT_FALSE(b.insns[5].governed);
    // The static cost is the one for a failed condition, and governed_cycles gives the cost when
    // the load runs. The difference of 1 is what separates it_load_fails (5) from it_load_passes
    // (6).
    EXPECT_EQ(ldr.cost, 1);
    EXPECT_EQ(governed_cycles(ldr), 2u);
    EXPECT_TRUE(ldr.needs_hook()) << "a governed load costs more when it runs";
    EXPECT_FALSE(mov.needs_hook()) << "a governed move costs 1 either way";
    EXPECT_TRUE(b.dynamic);
    EXPECT_EQ(b.cycles, 6u) << "everything at its failed cost: 1 + 1 + 1 + 1 + 1 and the nop";
}

TEST_F(ImageCode, DividesAreResolvedFromTheirOperandRegisters) {
    const Block b = sequence("sdiv_negative");
    ASSERT_EQ(b.insns.at(0).cls, Class::Divide);
    EXPECT_TRUE(b.insns[0].div_signed);
    // These are register numbers, r1 and r2, not values. The operands are known only at run time,
    // where -1000 / 3 brings the 2 charged here up to the table's 5.
    EXPECT_EQ(b.insns[0].div_n, 1);
    EXPECT_EQ(b.insns[0].div_m, 2);
    EXPECT_TRUE(b.insns[0].needs_hook());
    EXPECT_EQ(b.insns[0].cost, 2) << "a block charges the fewest; the rest is added when it runs";
}

TEST(DivideCycles, EarlyTerminationByQuotientSize) {
    struct Case {
        uint32_t n, m;
        bool is_signed;
        unsigned cycles;
    };
    // The cost is 2 plus one cycle for each started group of 3 quotient bits, at most 12.
    // 0x00FFFFFF / 1 has 24 bits: 2 + 8 = 10. A full 32 bits would give 2 + 11 and is held at 12.
    // Signed divides count the magnitude's bits, so 0x80000000 / -1 is 12 signed, but 2 unsigned,
    // where the divisor is the larger number.
    const Case cases[] = {
        {0, 5, false, 2},
        {3, 7, false, 2},
        {7, 7, false, 3},
        {100, 7, false, 4},
        {100, 0, false, 2},
        {0xFFFFFFFF, 1, false, 12},
        {0x0FFFFFFF, 1, false, 12},
        {0x00FFFFFF, 1, false, 10},
        {uint32_t(-1000), 3, true, 5},
        {1000, uint32_t(-3), true, 5},
        {0x80000000, uint32_t(-1), true, 12},
        {0x80000000, uint32_t(-1), false, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(divide_cycles(c.n, c.m, c.is_signed), c.cycles) << c.n << (c.is_signed ? " sdiv " : " udiv ") << c.m;
    // Walks one set bit from bit 0 to bit 31, so quotients of 1 to 32 bits are each tried; the
    // shift out of bit 31 leaves 0 and ends the loop.
    for (uint32_t n = 1; n != 0; n <<= 1) {
        const unsigned d = divide_cycles(n, 1, false);
        EXPECT_GE(d, 2u);
        EXPECT_LE(d, 12u);
    }
}

TEST(Refill, OneToThreeCycles) {
    // Starts from 1, with 1 more for a wide instruction at a halfword address and 1 more when the
    // first argument is false, as for a register target: 1 + 1 + 1 = 3 in the last row.
    EXPECT_EQ(refill(true, 0x100, false), 1u);
    EXPECT_EQ(refill(true, 0x102, false), 1u);
    EXPECT_EQ(refill(true, 0x100, true), 1u);
    EXPECT_EQ(refill(true, 0x102, true), 2u);
    EXPECT_EQ(refill(false, 0x100, false), 2u);
    EXPECT_EQ(refill(false, 0x102, true), 3u);
}

TEST(Pipelining, OnlySingleLoadsAndStoresWithoutAnAddressDependency) {
    Insn ldr;
    ldr.cls = Class::Load;
    // addr_regs and written are masks with one bit per register number; a shared bit between the
    // first's written and the second's addr_regs is the dependency that stops pipelining.
    ldr.addr_regs = 1u << 0;
    ldr.written = 1u << 1;  // ldr r1, [r0]
    Insn ldr_through = ldr;
    ldr_through.addr_regs = 1u << 1;  // ldr r2, [r1]
    Insn str_imm;
    str_imm.cls = Class::StoreImm;
    str_imm.addr_regs = 1u << 0;
    Insn str_reg = str_imm;
    str_reg.cls = Class::StoreReg;
    Insn ldm;
    ldm.cls = Class::Multiple;
    Insn alu;
    // Arguments are in program order, and order matters: a register-offset store may follow a
    // load, but nothing here pipelines behind one.
    EXPECT_TRUE(pipelines(ldr, ldr));
    EXPECT_FALSE(pipelines(ldr, ldr_through));
    EXPECT_TRUE(pipelines(str_imm, ldr));
    EXPECT_TRUE(pipelines(ldr, str_reg));
    EXPECT_FALSE(pipelines(str_imm, str_reg));
    EXPECT_FALSE(pipelines(str_reg, ldr));
    EXPECT_FALSE(pipelines(ldm, ldr));
    EXPECT_FALSE(pipelines(ldr, ldm));
    EXPECT_FALSE(pipelines(alu, ldr));
    Insn governed = ldr;
    governed.governed = true;
    EXPECT_FALSE(pipelines(governed, ldr));
    EXPECT_FALSE(pipelines(ldr, governed));
    Tracker t;
    t.ran(ldr);
    // The -1 takes back one cycle of the second load's usual 2.
    EXPECT_EQ(t.arrive(ldr), -1) << "across a block boundary too";
}

TEST(Timings, EveryClassHasItsRow) {
    // The loop relies on FpLoadStore being the last enumerator; a class placed after it would not
    // be visited.
    for (int c = 0; c <= int(Class::FpLoadStore); ++c) EXPECT_NO_THROW(timing_of(Class(c)));
}

}  // namespace
}  // namespace brindle::test::timing
