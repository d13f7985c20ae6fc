/*
 * Turns a block of Thumb code into cycle costs and register effects without running it. analyse
 * walks the bytes with Capstone; for each decoded instruction classify picks the timing class,
 * redirect kind and address registers, and note_writes records what it may write. analyse then
 * applies what depends on neighbours (IT blocks, load pipelining, the refill behind an
 * unconditional change of flow) and sums the costs. Divides, and IT-governed instructions that
 * cost more than one cycle or redirect, are charged their lowest figure and mark the block
 * dynamic, leaving the rest to be settled at run time with divide_cycles and governed_cycles.
 */
#include "sim/cpu/cycle_model.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace brindle::sim::cycles {

// classify calls this for each decoded instruction, so a Class value added without a row in
// kTimings throws the first time such an instruction is met, not at build time.
const ClassTiming& timing_of(Class c) {
    for (const auto& t : kTimings)
        if (t.cls == c) return t;
    throw std::logic_error("instruction class without a timing");
}

namespace {

// One disassembler per thread (sweeps run boards on several threads), opened on first use.
class Disassembler {
public:
    Disassembler() {
        if (cs_open(CS_ARCH_ARM, cs_mode(CS_MODE_THUMB | CS_MODE_MCLASS), &h_) != CS_ERR_OK)
            throw std::runtime_error("cannot open the Thumb disassembler");
        // Must come before cs_malloc, which allocates the detail record only when this option is
        // on; classify and note_writes both read ci.detail.
        cs_option(h_, CS_OPT_DETAIL, CS_OPT_ON);
        insn_ = cs_malloc(h_);
    }
    ~Disassembler() {
        // The buffer goes before the handle it was allocated from; the count is 1 because
        // cs_malloc makes a single instruction.
        cs_free(insn_, 1);
        cs_close(&h_);
    }
    // The handle and the buffer have one owner: a copy would free and close them twice.
    Disassembler(const Disassembler&) = delete;
    Disassembler& operator=(const Disassembler&) = delete;
    csh handle() const { return h_; }
    cs_insn* insn() const { return insn_; }

private:
    csh h_ = 0;
    cs_insn* insn_ = nullptr;
};

Disassembler& disassembler() {
    thread_local Disassembler d;
    return d;
}

// r0-r15 as a bit number; -1 for anything else.
int core_reg(unsigned r) {
    // Capstone numbers r0 to r12 consecutively, but sp, lr and pc have ids elsewhere in its enum,
    // hence the separate tests.
    if (r >= ARM_REG_R0 && r <= ARM_REG_R12) return int(r - ARM_REG_R0);
    if (r == ARM_REG_SP) return 13;
    if (r == ARM_REG_LR) return 14;
    if (r == ARM_REG_PC) return 15;
    return -1;
}
// An absent register, such as the index of a plain [r1] address, gives an empty mask, so callers
// can OR the results without checking.
uint16_t bit(unsigned r) {
    const int n = core_reg(r);
    return n < 0 ? 0 : uint16_t(1u << n);
}
bool is_s(unsigned r) { return r >= ARM_REG_S0 && r <= ARM_REG_S31; }
bool is_d(unsigned r) { return r >= ARM_REG_D0 && r <= ARM_REG_D31; }

// Words moved by an FP load/store: a single register is one, a double two.
unsigned fp_words(const cs_arm& a, unsigned first) {
    // Memory operands and core registers add nothing: vldr d0, [r1] counts 2 words, and vldmia
    // r0!, {s0, s1, s2} counts 3.
    unsigned n = 0;
    for (unsigned i = first; i < a.op_count; ++i)
        if (a.operands[i].type == ARM_OP_REG) n += is_d(a.operands[i].reg) ? 2 : is_s(a.operands[i].reg) ? 1 : 0;
    return n;
}

void note_writes(csh h, const cs_insn& ci, Effects& in) {
    cs_regs reads, writes;
    uint8_t nr = 0, nw = 0;
    // Returning here keeps the defaults of Effects: writes stays all ones, so the instruction is
    // taken to write everything.
    if (cs_regs_access(h, &ci, reads, &nr, writes, &nw) != CS_ERR_OK) return;  // all, as far as known
    uint32_t w = ci.detail->arm.update_flags ? Effects::kWritesFlags : 0;
    for (unsigned i = 0; i < nw; ++i) {
        const int n = core_reg(writes[i]);
        if (n >= 0)
            w |= 1u << n;
        else if (writes[i] == ARM_REG_CPSR || writes[i] == ARM_REG_APSR || writes[i] == ARM_REG_APSR_NZCV)
            w |= Effects::kWritesFlags;
        else
            w |= Effects::kWritesOther;
    }
    in.writes = w;
    for (unsigned i = 0; i < ci.detail->arm.op_count; ++i) {
        const cs_arm_op& op = ci.detail->arm.operands[i];
        // With an index register the address is no longer a fixed offset from sp or pc, so such an
        // access is not counted as stack or literal.
        if (op.type == ARM_OP_MEM)
            in.stack_or_literal =
                (op.mem.base == ARM_REG_SP || op.mem.base == ARM_REG_PC) && op.mem.index == ARM_REG_INVALID;
    }
    const cs_arm& a = ci.detail->arm;
    // The condition must be AL because a move that may be skipped leaves the register's value
    // unknown. MOVT does not qualify, since it replaces only the upper half.
    if ((ci.id == ARM_INS_MOV || ci.id == ARM_INS_MOVW) && a.op_count == 2 && a.operands[0].type == ARM_OP_REG &&
        a.operands[1].type == ARM_OP_IMM && core_reg(a.operands[0].reg) >= 0 && a.cc == ARM_CC_AL) {
        in.moves_immediate = true;
        in.immediate = uint32_t(a.operands[1].imm);
    }
    // A shifted source is not a plain copy, and r15 is left out because reading it gives a value
    // that depends on the instruction's own address.
    if (ci.id == ARM_INS_MOV && a.op_count == 2 && a.operands[0].type == ARM_OP_REG &&
        a.operands[1].type == ARM_OP_REG && a.operands[1].shift.type == ARM_SFT_INVALID && a.cc == ARM_CC_AL &&
        core_reg(a.operands[1].reg) >= 0 && core_reg(a.operands[1].reg) < 15)
        in.copies = int8_t(core_reg(a.operands[1].reg));
    // PUSH and POP name no memory operand: their data moves through the stack pointer.
    if (ci.id == ARM_INS_PUSH || ci.id == ARM_INS_POP || ci.id == ARM_INS_VPUSH || ci.id == ARM_INS_VPOP)
        in.stack_or_literal = true;
}

// Fills in the class, redirect, register masks and unpipelined cycles. It does not look at
// neighbours or IT state; analyse adjusts for those afterwards, so in.cycles stays the full cost
// of the instruction on its own.
void classify(const cs_insn& ci, Insn& in) {
    const cs_arm& a = ci.detail->arm;
    // Gives 0, Capstone's invalid register, for an operand that is missing or not a register, so
    // comparisons with a real register simply fail.
    auto reg = [&](unsigned i) { return i < a.op_count && a.operands[i].type == ARM_OP_REG ? a.operands[i].reg : 0u; };
    auto mem_op = [&]() -> const cs_arm_op* {
        for (unsigned i = 0; i < a.op_count; ++i)
            if (a.operands[i].type == ARM_OP_MEM) return &a.operands[i];
        return nullptr;
    };
    // addr_regs and written are what pipelines() compares. After ldr r0, [r1] written has bit 0
    // set; ldr r2, [r0] has the same bit in addr_regs and pays its full 2 cycles, while ldr r2,
    // [r3] pays 1.
    auto single_transfer = [&](Class cls) {
        in.cls = cls;
        if (const cs_arm_op* m = mem_op()) {
            in.addr_regs = uint16_t(bit(m->mem.base) | bit(m->mem.index));
            if (cls == Class::StoreImm && m->mem.index != ARM_REG_INVALID) in.cls = Class::StoreReg;
            if (a.writeback) in.written = bit(m->mem.base);
        }
        if (cls == Class::Load) {
            // ORed in, so that a written-back base recorded above is kept along with the
            // destination.
            in.written = uint16_t(in.written | bit(reg(0)));
            if (reg(0) == ARM_REG_PC) in.redirect = Redirect::Always;
        }
    };
    auto count_regs = [&](unsigned first) {
        unsigned n = 0;
        for (unsigned i = first; i < a.op_count; ++i) n += a.operands[i].type == ARM_OP_REG;
        return n;
    };
    auto loads_pc = [&](unsigned first) {
        for (unsigned i = first; i < a.op_count; ++i)
            if (a.operands[i].type == ARM_OP_REG && a.operands[i].reg == ARM_REG_PC) return true;
        return false;
    };
    unsigned words = 0;  // for the per-register classes
    switch (ci.id) {
        case ARM_INS_LDR:
        case ARM_INS_LDRB:
        case ARM_INS_LDRH:
        case ARM_INS_LDRSB:
        case ARM_INS_LDRSH:
        case ARM_INS_LDRT:
        case ARM_INS_LDRBT:
        case ARM_INS_LDRHT:
        case ARM_INS_LDRSBT:
        case ARM_INS_LDRSHT: single_transfer(Class::Load); break;
        case ARM_INS_STR:
        case ARM_INS_STRB:
        case ARM_INS_STRH:
        case ARM_INS_STRT:
        case ARM_INS_STRBT:
        case ARM_INS_STRHT: single_transfer(Class::StoreImm); break;
        case ARM_INS_LDRD:
        case ARM_INS_STRD:
            in.cls = Class::LoadStorePair;
            words = 2;
            break;
        case ARM_INS_LDREX:
        case ARM_INS_LDREXB:
        case ARM_INS_LDREXH:
        case ARM_INS_STREX:
        case ARM_INS_STREXB:
        case ARM_INS_STREXH: in.cls = Class::Exclusive; break;
        case ARM_INS_LDM:
        case ARM_INS_LDMDB:
        case ARM_INS_LDMDA:
        case ARM_INS_LDMIB:
            in.cls = Class::Multiple;
            // Operand 0 is the base register, not data: ldm r0, {r1, r2, r3} moves 3 words and
            // costs 1 + 3 = 4.
            words = count_regs(1);
            if (loads_pc(1)) in.redirect = Redirect::Always;
            break;
        case ARM_INS_POP:
            in.cls = Class::Multiple;
            // POP has no base operand, so counting starts at 0: pop {r4, pc} costs 1 + 2 = 3, and
            // the refill is charged to the instruction it lands on.
            words = count_regs(0);
            if (loads_pc(0)) in.redirect = Redirect::Always;
            break;
        case ARM_INS_STM:
        case ARM_INS_STMDB:
        case ARM_INS_STMDA:
        case ARM_INS_STMIB:
            in.cls = Class::Multiple;
            words = count_regs(1);
            break;
        case ARM_INS_PUSH:
            in.cls = Class::Multiple;
            words = count_regs(0);
            break;
        case ARM_INS_B:
            in.speculated = true;
            // A branch inside an IT block carries that block's condition, so it comes out as
            // IfTaken here and analyse turns it into Always.
            if (a.cc != ARM_CC_AL && a.cc != ARM_CC_INVALID) {
                in.cls = Class::CondBranch;
                in.redirect = Redirect::IfTaken;
            } else {
                in.cls = Class::Branch;
                in.redirect = Redirect::Always;
            }
            break;
        case ARM_INS_BL:
            in.cls = Class::Branch;
            in.speculated = true;
            in.redirect = Redirect::Always;
            break;
        case ARM_INS_CBZ:
        case ARM_INS_CBNZ:
            in.cls = Class::CondBranch;
            in.speculated = true;
            in.redirect = Redirect::IfTaken;
            break;
        case ARM_INS_BX:
        case ARM_INS_BLX:
            // speculated stays false because the target comes from a register, which adds a cycle
            // to the refill: 1 + 2 = 3 in all when the target is word-aligned or 16 bits wide.
            in.cls = Class::BranchReg;
            in.redirect = Redirect::Always;
            break;
        case ARM_INS_TBB:
        case ARM_INS_TBH:
            in.cls = Class::TableBranch;
            in.redirect = Redirect::Always;
            break;
        case ARM_INS_IT: in.cls = Class::It; break;
        case ARM_INS_DMB:
        case ARM_INS_DSB: in.cls = Class::Barrier; break;
        case ARM_INS_ISB:
            in.cls = Class::Barrier;
            in.speculated = true;
            in.redirect = Redirect::Always;  // the pipeline is refilled from the next instruction
            break;
        case ARM_INS_NOP:
        case ARM_INS_WFI:
        case ARM_INS_WFE:
        case ARM_INS_SEV:
        case ARM_INS_YIELD: in.cls = Class::Hint; break;
        case ARM_INS_MRS:
        case ARM_INS_MSR:
        case ARM_INS_CPS: in.cls = Class::StatusReg; break;
        case ARM_INS_SVC:
        case ARM_INS_BKPT:
        case ARM_INS_UDF: in.cls = Class::Exception; break;
        case ARM_INS_UDIV:
        case ARM_INS_SDIV:
            in.cls = Class::Divide;
            in.div_signed = ci.id == ARM_INS_SDIV;
            // udiv rd, rn, rm (two operands: rd is also the dividend)
            in.div_n = uint8_t(std::max(0, core_reg(a.op_count >= 3 ? reg(1) : reg(0))));
            // core_reg's -1 is clamped to 0 because stored in a uint8_t it would become register
            // 255.
            in.div_m = uint8_t(std::max(0, core_reg(a.op_count >= 3 ? reg(2) : reg(1))));
            break;
        case ARM_INS_MLA:
        case ARM_INS_MLS:
        case ARM_INS_MUL:
        case ARM_INS_SMULL:
        case ARM_INS_UMULL:
        case ARM_INS_SMLAL:
        case ARM_INS_UMLAL:
        case ARM_INS_UMAAL:
        case ARM_INS_SMULBB:
        case ARM_INS_SMULBT:
        case ARM_INS_SMULTB:
        case ARM_INS_SMULTT:
        case ARM_INS_SMULWB:
        case ARM_INS_SMULWT:
        case ARM_INS_SMLALBB:
        case ARM_INS_SMLALBT:
        case ARM_INS_SMLALTB:
        case ARM_INS_SMLALTT:
        case ARM_INS_SMLALD:
        case ARM_INS_SMLALDX:
        case ARM_INS_SMLABB:
        case ARM_INS_SMLABT:
        case ARM_INS_SMLATB:
        case ARM_INS_SMLATT:
        case ARM_INS_SMLAWB:
        case ARM_INS_SMLAWT:
        case ARM_INS_SMLAD:
        case ARM_INS_SMLADX:
        case ARM_INS_SMLSD:
        case ARM_INS_SMLSDX:
        case ARM_INS_SMLSLD:
        case ARM_INS_SMLSLDX:
        case ARM_INS_SMMUL:
        case ARM_INS_SMMULR:
        case ARM_INS_SMMLA:
        case ARM_INS_SMMLAR:
        case ARM_INS_SMMLS:
        case ARM_INS_SMMLSR:
        case ARM_INS_SMUAD:
        case ARM_INS_SMUADX:
        case ARM_INS_SMUSD:
        case ARM_INS_SMUSDX:
        case ARM_INS_USAD8:
        case ARM_INS_USADA8: in.cls = Class::Multiply; break;
        case ARM_INS_VDIV:
        case ARM_INS_VSQRT: in.cls = Class::FpDivSqrt; break;
        case ARM_INS_VMLA:
        case ARM_INS_VMLS:
        case ARM_INS_VNMLA:
        case ARM_INS_VNMLS:
        case ARM_INS_VFMA:
        case ARM_INS_VFMS:
        case ARM_INS_VFNMA:
        case ARM_INS_VFNMS: in.cls = Class::FpMac; break;
        case ARM_INS_VMRS:
        case ARM_INS_VMSR: in.cls = Class::FpTransfer; break;
        case ARM_INS_VMOV: {
            // The number of core registers decides the class: vmov s0, s1 has none (1 cycle), vmov
            // r0, s0 one (1 cycle), vmov r0, r1, d0 two (2 cycles).
            unsigned core = 0;
            for (unsigned i = 0; i < a.op_count; ++i)
                core += a.operands[i].type == ARM_OP_REG && core_reg(a.operands[i].reg) >= 0;
            in.cls = core >= 2 ? Class::FpTransferPair : core == 1 ? Class::FpTransfer : Class::FpSimple;
            break;
        }
        case ARM_INS_VLDR:
        case ARM_INS_VSTR:
            in.cls = Class::FpLoadStore;
            words = fp_words(a, 0);
            break;
        case ARM_INS_VLDMIA:
        case ARM_INS_VLDMDB:
        case ARM_INS_VSTMIA:
        case ARM_INS_VSTMDB:
            in.cls = Class::FpLoadStore;
            words = fp_words(a, 1);
            break;
        case ARM_INS_VPUSH:
        case ARM_INS_VPOP:
            in.cls = Class::FpLoadStore;
            words = fp_words(a, 0);
            break;
        default:
            // Floating-point instructions without a case above are recognised by their leading v.
            // The compares are excluded below because their first operand is read, not written, so
            // a PC there would not be a branch.
            in.cls = ci.mnemonic[0] == 'v' ? Class::FpSimple : Class::DataProcessing;
            // A data-processing instruction that writes the PC (mov pc, rm; add pc, rm) branches.
            if (in.cls == Class::DataProcessing && reg(0) == ARM_REG_PC && a.op_count >= 2 && ci.id != ARM_INS_CMP &&
                ci.id != ARM_INS_CMN && ci.id != ARM_INS_TST && ci.id != ARM_INS_TEQ)
                in.redirect = Redirect::Always;
            break;
    }
    const ClassTiming& t = timing_of(in.cls);
    // words is ignored for classes with a fixed cost. The largest sum, 32 words plus 1, fits a
    // uint8_t easily.
    in.cycles = uint8_t(t.cycles + (t.per_register ? words : 0));
}

}  // namespace

bool Insn::needs_hook() const {
    // Tested before the IT state because a divide's cost depends on its operands wherever it
    // stands. A governed one-cycle instruction that does not redirect costs 1 whether its
    // condition passes or fails, so it needs no hook.
    if (cls == Class::Divide) return true;
    return governed && (governed_cycles(*this) > 1 || redirect != Redirect::None);
}

unsigned governed_cycles(const Insn& insn) { return insn.cycles; }

unsigned divide_cycles(uint32_t n, uint32_t m, bool is_signed) {
    if (is_signed) {
        // Magnitudes (the most negative value's magnitude fits an unsigned word).
        if (int32_t(n) < 0) n = 0u - n;
        if (int32_t(m) < 0) m = 0u - m;
    }
    // Also protects the division below. Past this point the quotient is at least 1, so the result
    // is at least 3.
    if (m == 0 || n < m) return 2;
    // For 100 / 7 the quotient 14 has 4 significant bits, giving 2 + (4 + 2) / 3 = 4 cycles. With
    // 31 or 32 bits the sum reaches 13 and is capped at 12.
    const unsigned bits = 32 - unsigned(std::countl_zero(n / m));
    return std::min(12u, 2 + (bits + 2) / 3);
}

Block analyse(std::span<const uint8_t> code, uint32_t addr) {
    Block b;
    Disassembler& d = disassembler();
    const uint8_t* p = code.data();
    size_t left = code.size();
    uint64_t at = addr;
    // Starts at zero on each call, so the code passed in must not begin in the middle of an IT
    // block. A single trailing byte is left undecoded.
    unsigned governed_left = 0;
    while (left >= 2) {
        Insn in;
        Effects effects;
        in.addr = uint32_t(at);
        in.governed = governed_left > 0;
        // Read before the decoder moves p, and needed afterwards for the IT mask or the length of
        // an undecodable instruction: top five bits of 0x1D to 0x1F open a 32-bit encoding.
        const uint16_t hw = uint16_t(p[0] | (p[1] << 8));
        const uint8_t* before = p;
        if (cs_disasm_iter(d.handle(), &p, &left, &at, d.insn())) {
            in.size = uint8_t(p - before);
            classify(*d.insn(), in);
            note_writes(d.handle(), *d.insn(), effects);
            // The lowest set bit of the IT mask marks the end of the block: 0xBF08 has mask 8,
            // three trailing zeros, so it governs 4 - 3 = 1 instruction. A zero mask encodes a
            // hint, not an IT.
            if (in.cls == Class::It) in.it_count = uint8_t(4 - std::countr_zero(unsigned(hw & 0xF)));
        } else {
            // Not an instruction this core decodes: it faults when it runs.
            in.size = uint8_t(((hw >> 11) >= 0x1D && left >= 4) ? 4 : 2);
            in.cls = Class::Exception;
            in.cycles = 1;
            // A failed cs_disasm_iter leaves p, left and at where they were, so they are advanced
            // by hand; otherwise the loop would not move on.
            p += in.size;
            left -= in.size;
            at += in.size;
        }
        if (in.governed) {
            --governed_left;
            // Inside an IT block a branch is taken whenever it runs.
            if (in.redirect == Redirect::IfTaken) in.redirect = Redirect::Always;
        }
        // Set after the decrement above, so the IT does not count itself among the instructions it
        // governs.
        if (in.cls == Class::It) governed_left = in.it_count;
        in.cost = in.cycles;
        if (in.governed) {
            // The price of a failed condition. If the condition passes, the difference up to
            // governed_cycles is owed at run time.
            in.cost = 1;
        } else if (!b.insns.empty()) {
            // A reference into b.insns, valid only until the push_back below.
            const Insn& prev = b.insns.back();
            // Only loads and register-offset stores pass pipelines(), both with a base cost of 2,
            // so the cost never falls under 1.
            if (pipelines(prev, in)) in.cost = uint8_t(in.cost - 1);
            // Applies when the block runs on past a redirect, as after an ISB: a 32-bit
            // instruction at an address ending in 2 then pays 1 + 1 extra. A governed predecessor
            // is left out because its condition may fail.
            if (prev.redirect == Redirect::Always && !prev.governed)
                in.cost = uint8_t(in.cost + refill(prev.speculated, in.addr, in.wide()));
        }
        b.dynamic = b.dynamic || in.needs_hook();
        b.cycles += in.cost;
        b.insns.push_back(in);
        b.effects.push_back(effects);
    }
    return b;
}

}  // namespace brindle::sim::cycles
