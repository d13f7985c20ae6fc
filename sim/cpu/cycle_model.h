#pragma once
// The core's clock: what each instruction costs in Cortex-M4 cycles, from the processor's published
// instruction timings, and the few costs that depend on what happens at run time.
//
// A translated block is decoded once into per-instruction timing records (static costs, and what
// the run-time part needs: whether the instruction redirects the program, whether it is a single
// load or store that can pipeline with its neighbour, a divide's operand registers). The run-time
// part is kept by a Tracker: it carries the last executed instruction from one block (or, in exact
// mode, one instruction) to the next and settles the pipeline refill of a taken branch and load
// pipelining across the boundary. The costs, and every choice made where the manual gives a range,
// are data in kTimings below.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brindle::sim::cycles {

// --- the memory system at the system clock the firmware sets (16 MHz) ----------------------------
// Flash answers in one cycle up to this chip's flash clock limit and the peripheral bus runs at
// the core clock: no wait states and no extra cycles for a peripheral register access.
struct MemoryTiming {
    unsigned flash_wait_states;
    unsigned peripheral_access_extra;
};
inline constexpr MemoryTiming kMemoryAt16MHz{0, 0};

// --- exception timing --------------------------------------------------------------------------
// Entry: from the exception being taken to the first instruction of its handler (stacking, vector
// fetch and pipeline fill included): 12. Return and tail-chain are counted as the processor's
// maker counts them, from the execution of the exception-returning instruction to the execution
// of the first instruction of the code returned to (unstacking and refill included), or of the
// next pending handler (without unstacking and stacking again): 10 and 6 in all, the returning
// instruction's own cycle included. The board charges the returning instruction as it charges
// any instruction (a BX its one cycle, a POP its 1 + N; its refill is the return's), and the rest
// here.
inline constexpr unsigned kExceptionEntry = 12, kExceptionReturnTotal = 10, kTailChainTotal = 6;
inline constexpr unsigned kExceptionReturn = kExceptionReturnTotal - 1, kTailChain = kTailChainTotal - 1;
// The extended (floating-point) part of a frame costs a cycle a word when it is actually written
// (on entry with lazy preservation off, or at the handler's first floating-point instruction with
// it on) or read back on return: s0-s15 and FPSCR, 17 words; its reserved word is never written.
// A frame only reserved, whose handler never used the unit, costs nothing more.
inline constexpr unsigned kFpFrameWords = 17, kFpWordCycles = 1;

// --- instruction classes -------------------------------------------------------------------------
// N is the number of registers transferred, P the pipeline refill after a change of flow. The
// manual gives P as 1 to 3 "depending on the alignment and width of the target instruction, and
// whether the processor manages to speculate the address early"; the board takes
//   P = 1, +1 when the target comes from a register or memory (not speculated early),
//        +1 when the target is a 32-bit instruction that starts at a halfword (not word) boundary.
inline constexpr unsigned kRefillBase = 1, kRefillUnspeculated = 1, kRefillSplitTarget = 1;

enum class Class : uint8_t {
    DataProcessing,  // ALU, shifts, moves, extends, bit fields, saturation, CLZ, REV, SIMD
    Multiply,        // MUL, MLA, MLS, SMULL/UMULL, SMLAL/UMLAL, the DSP multiplies
    Divide,          // UDIV/SDIV: early termination by operands
    Load,            // LDR/LDRH/LDRB/LDRSH/LDRSB/LDRT (immediate, register, literal)
    StoreImm,        // STR/STRH/STRB with an immediate offset
    StoreReg,        // STR/STRH/STRB with a register offset
    LoadStorePair,   // LDRD/STRD
    Exclusive,       // LDREX/STREX
    Multiple,        // LDM/STM/PUSH/POP
    Branch,          // B, BL (target speculated early)
    CondBranch,      // B<cc>, CBZ/CBNZ: not taken 1, taken 1+P
    BranchReg,       // BX, BLX
    TableBranch,     // TBB/TBH
    It,
    Barrier,         // DMB/DSB (nothing outstanding on this bus: no extra), ISB (a refill)
    Hint,            // NOP, WFI, WFE, SEV, YIELD
    StatusReg,       // MRS, MSR, CPSIE/CPSID
    Exception,       // SVC, BKPT, UDF: the instruction; its exception costs entry
    FpSimple,        // VADD/VSUB/VMUL/VNMUL/VABS/VNEG/VCMP/VCVT/VMOV (FP or immediate)
    FpMac,           // VMLA/VMLS/VNMLA/VNMLS, VFMA/VFMS/VFNMA/VFNMS
    FpDivSqrt,       // VDIV, VSQRT
    FpTransfer,      // VMOV between core and FP registers, VMRS, VMSR
    FpTransferPair,  // VMOV of two core registers
    FpLoadStore,     // VLDR/VSTR, VLDM/VSTM, VPUSH/VPOP: 1+N words
};

struct ClassTiming {
    Class cls;
    std::string_view name;
    unsigned cycles;        // base cycles; for multiples and FP transfers, 1 and then +N words
    bool per_register;      // + one cycle per register (word) transferred
    std::string_view note;  // where the manual leaves a choice, the one made
};

inline constexpr ClassTiming kTimings[] = {
    {Class::DataProcessing, "data processing", 1, false, ""},
    {Class::Multiply, "multiply, multiply-accumulate, long multiply and accumulate", 1, false,
     "every multiply and multiply-accumulate is 1 on the Cortex-M4 (the Cortex-M3's MLA takes 2)"},
    {Class::Divide, "UDIV, SDIV", 2, false,
     "2 to 12: 2 when the quotient is 0 (or the divisor is 0), otherwise 2 + one cycle per 3 significant "
     "quotient bits, rounded up, at most 12"},
    {Class::Load, "single load", 2, false,
     "1 when pipelined behind a single load or immediate-offset store "
     "whose destination it does not use as an address"},
    {Class::StoreImm, "store, immediate offset", 1, false, ""},
    {Class::StoreReg, "store, register offset", 2, false, "1 when pipelined behind a single load"},
    {Class::LoadStorePair, "LDRD, STRD", 1, true, "1+N with N = 2"},
    {Class::Exclusive, "LDREX, STREX", 2, false, ""},
    {Class::Multiple, "LDM, STM, PUSH, POP", 1, true, "+P when PC is loaded"},
    {Class::Branch, "B, BL", 1, false, "+P"},
    {Class::CondBranch, "B<cc>, CBZ, CBNZ", 1, false, "+P when taken"},
    {Class::BranchReg, "BX, BLX", 1, false, "+P"},
    {Class::TableBranch, "TBB, TBH", 2, false, "+P"},
    {Class::It, "IT", 1, false, "not folded into the instruction before it (the manual allows 0)"},
    {Class::Barrier, "DMB, DSB, ISB", 1, false, "DMB/DSB add nothing (no outstanding transfers); ISB +P"},
    {Class::Hint, "NOP, WFI, WFE, SEV, YIELD", 1, false, "sleeping is board time passing, not the instruction"},
    {Class::StatusReg, "MRS, MSR, CPSIE, CPSID", 1, false, "the manual gives 1 or 2; 1"},
    {Class::Exception, "SVC, BKPT, UDF", 1, false, "the exception that follows costs entry"},
    {Class::FpSimple, "VADD, VSUB, VMUL, VABS, VNEG, VCMP, VCVT, VMOV", 1, false, ""},
    {Class::FpMac, "VMLA, VMLS, VFMA, VFMS and negated forms", 3, false, ""},
    {Class::FpDivSqrt, "VDIV, VSQRT", 14, false, ""},
    {Class::FpTransfer, "VMOV core<->FP, VMRS, VMSR", 1, false, ""},
    {Class::FpTransferPair, "VMOV two core registers", 2, false, ""},
    {Class::FpLoadStore, "VLDR, VSTR, VLDM, VSTM, VPUSH, VPOP", 1, true, "1+N words (a double is 2)"},
};
const ClassTiming& timing_of(Class c);

// --- one decoded instruction ---------------------------------------------------------------------
enum class Redirect : uint8_t { None, Always, IfTaken };

struct Insn {
    uint32_t addr = 0;
    uint8_t size = 2;
    Class cls = Class::DataProcessing;
    uint8_t cycles = 1;  // not pipelined, no refill; a divide's fewest
    uint8_t cost = 1;    // what a block charges for it: pipelining behind its static
                         // predecessor applied, 1 for an instruction inside an IT block
    Redirect redirect = Redirect::None;
    bool speculated = false;       // the target is known at decode (immediate branches, ISB)
    bool governed = false;         // inside an IT block: 1 cycle when its condition fails
    uint8_t it_count = 0;          // an IT: how many instructions it governs
    uint8_t div_n = 0, div_m = 0;  // a divide's dividend and divisor registers
    bool div_signed = false;
    uint16_t addr_regs = 0;  // registers a single load/store forms its address from
    uint16_t written = 0;    // registers a single load writes (destination, written-back base)
    uint32_t next() const { return addr + size; }
    bool wide() const { return size == 4; }
    // Blocks need a run-time look at it: a divide, or an instruction inside an IT block that costs
    // more than a failed one or changes the flow.
    bool needs_hook() const;
};

// What an instruction does to the registers and where its data goes, where the board must know it
// without running it (an event due inside a block): kept beside the timing records, which are
// copied as blocks run.
struct Effects {
    // Everything it may write: r0-r15 as bits 0-15, the flags as kWritesFlags, any other register
    // (floating-point, special) as kWritesOther; all of them when that is not known.
    static constexpr uint32_t kWritesFlags = 1u << 16, kWritesOther = 1u << 17;
    uint32_t writes = ~0u;
    // Its data moves through the stack pointer or is a literal (not a peripheral register).
    bool stack_or_literal = false;
    // A move of an immediate into a core register (which one is `writes`): its value; or a move
    // from another core register (its number).
    bool moves_immediate = false;
    int8_t copies = -1;
    uint32_t immediate = 0;
};

// A translated block: its instructions in order and what it costs run from start to end with no
// condition failing inside an IT block (except as counted below) and no refill after its last
// instruction: the sum of the instructions' `cost`.
struct Block {
    std::vector<Insn> insns;
    std::vector<Effects> effects;  // one for each instruction
    uint32_t cycles = 0;
    bool dynamic = false;  // some instruction needs_hook()
};

// Decodes `code` (the bytes of a block starting at addr). Undecodable halfwords count as 1-cycle
// 16-bit instructions: executing them faults, and the fault's entry is what costs.
Block analyse(std::span<const uint8_t> code, uint32_t addr);

// --- run-time parts ------------------------------------------------------------------------------
// (Those asked at every block boundary are inline.)
// The pipeline refill for reaching `target` after a change of flow.
inline unsigned refill(bool speculated, uint32_t target, bool target_wide) {
    return kRefillBase + (speculated ? 0 : kRefillUnspeculated) +
           ((target_wide && (target & 2)) ? kRefillSplitTarget : 0);
}
// UDIV/SDIV cycles for these operand values.
unsigned divide_cycles(uint32_t n, uint32_t m, bool is_signed);
// A single load or store pipelining behind the instruction before it (one cycle less).
inline bool pipelines(const Insn& before, const Insn& insn) {
    if (before.governed || insn.governed || before.redirect != Redirect::None) return false;
    const bool before_load = before.cls == Class::Load;
    if (!before_load && before.cls != Class::StoreImm) return false;
    if (insn.addr_regs & before.written) return false;  // needs the value the load brings
    if (insn.cls == Class::Load) return true;
    return insn.cls == Class::StoreReg && before_load;
}
// Cycles of an instruction inside an IT block whose condition passes (those that fail cost 1).
unsigned governed_cycles(const Insn& insn);

// The last instruction that ran, carried across block (or instruction) boundaries.
class Tracker {
public:
    // Execution continues at `insn`: the refill owed by a change of flow, or -1 when insn
    // pipelines behind the last instruction.
    int arrive(const Insn& insn) const {
        if (!valid_) return 0;
        switch (last_.redirect) {
            case Redirect::Always: return int(refill(last_.speculated, insn.addr, insn.wide()));
            case Redirect::IfTaken:
                return insn.addr != last_.next() ? int(refill(last_.speculated, insn.addr, insn.wide())) : 0;
            case Redirect::None: break;
        }
        return pipelines(last_, insn) ? -1 : 0;
    }
    void ran(const Insn& insn) {
        last_ = insn;
        valid_ = true;
    }
    // Nothing carries over (exception entry and return, a debugger moving the PC).
    void forget() { valid_ = false; }
    bool has_last() const { return valid_; }
    const Insn& last() const { return last_; }

private:
    Insn last_;
    bool valid_ = false;
};

}  // namespace brindle::sim::cycles
