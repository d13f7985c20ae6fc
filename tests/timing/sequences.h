#pragma once
// The timed sequences of the test image (image/sequences.S), in the order they store their results,
// with their cycle counts worked out by hand from the Cortex-M4 instruction timings and the board's
// stated choices (P = 1, +1 for a register or memory target, +1 for a 32-bit target at a halfword
// boundary; divides 2 + one per 3 quotient bits). `straight` rows have no run-time part: the model
// alone, decoding their bytes, must give the same count.
#include <array>
#include <cstdint>
#include <string_view>

namespace brindle::test::timing {

struct Sequence {
    std::string_view name;
    unsigned cycles;
    bool straight;
    std::string_view why;
};

inline constexpr std::array kSequences{
    Sequence{"empty", 0, true, "nothing between the bracket"},
    Sequence{"alu", 4, true, "adds, lsls, mov, eor.w: 1 each"},
    Sequence{"loads_independent", 4, true, "ldr 2, then two ldr pipelined behind it 1 + 1"},
    Sequence{"loads_dependent", 5, true, "ldr 2; ldr through its result 2; ldr pipelined 1"},
    Sequence{"stores", 3, true, "str, str, strb with immediate offsets: 1 each"},
    Sequence{"load_after_store", 2, true, "str 1; ldr pipelined behind it 1"},
    Sequence{"store_register_offset", 5, true,
             "ldr 2; str [r0, r2] pipelined behind the load 1; ldr after a register-offset store 2"},
    Sequence{"ldm2", 3, true, "1 + N, N = 2"},
    Sequence{"ldm4", 5, true, "1 + N, N = 4"},
    Sequence{"stm3", 4, true, "1 + N, N = 3"},
    Sequence{"push_pop", 8, true, "push of 3 (4), pop of 3 (4)"},
    Sequence{"ldrd", 3, true, "1 + N, N = 2"},
    Sequence{"branch_not_taken", 5, false, "movs, cmp, beq not taken 1, nop, nop"},
    Sequence{"branch_taken", 4, false, "movs, cmp, beq taken 1 + P (16-bit target: 1)"},
    Sequence{"branch_taken_split_target", 6, false,
             "movs, cmp, beq taken 1 + P (32-bit target at a halfword boundary: 2), add.w 1"},
    Sequence{"cbz_taken", 3, false, "movs 1, cbz taken 1 + 1"},
    Sequence{"cbnz_not_taken", 3, false, "movs 1, cbnz not taken 1, nop 1"},
    Sequence{"call_return", 5, false, "bl 1 + 1; bx lr 1 + P (register target: 2)"},
    Sequence{"call_pop_pc", 8, false, "bl 1 + 1; push {lr} 2; pop {pc} 1 + 1 + P (2)"},
    Sequence{"it_load_fails", 5, false, "movs, cmp, ite 1, ldreq failing 1, movne 1"},
    Sequence{"it_load_passes", 6, false, "movs, cmp, ite 1, ldreq 2, movne failing 1"},
    Sequence{"udiv_zero_quotient", 2, false, "3 / 7: quotient 0, 2"},
    Sequence{"udiv_small", 4, false, "100 / 7 = 14, 4 quotient bits: 2 + 2"},
    Sequence{"udiv_large", 12, false, "0xFFFFFFFF / 1, 32 quotient bits: 12 (the most)"},
    Sequence{"udiv_by_zero", 2, false, "a zero divisor ends at once: 2"},
    Sequence{"sdiv_negative", 5, false, "-1000 / 3 = -333, 9 quotient bits: 2 + 3"},
    Sequence{"multiplies", 6, true,
             "mul 1, mla 1, mls 1, umull 1, smlal 1, smlabb 1 (every multiply and multiply-accumulate is 1 on "
             "the Cortex-M4)"},
    Sequence{"barriers", 4, true, "dmb 1, dsb 1, isb 1 + P (1)"},
    Sequence{"exception_entry", 12, false,
             "entry 12 (the pending store and the handler's first load take the bracket's places)"},
    Sequence{"tail_chain", 5, false,
             "tail-chain 6 in all from the first handler's bx lr to the second's first instruction, the bx lr "
             "included (it takes the nop's place)"},
    Sequence{"exception_return", 9, false,
             "return 10 in all from the handler's bx lr to the thread's next instruction, the bx lr included (it "
             "takes the nop's place)"},
    Sequence{"vfp_add_mul", 2, true, "vadd.f32 1, vmul.f32 1"},
    Sequence{"vfp_mac", 3, true, "vmla.f32 3"},
    Sequence{"vfp_div", 14, true, "vdiv.f32 14"},
    Sequence{"vfp_sqrt", 14, true, "vsqrt.f32 14"},
    Sequence{"vfp_moves", 2, true, "vmov s, r 1; vmov r, s 1"},
    Sequence{"vfp_load_store", 4, true, "vldr 1 + 1, vstr 1 + 1"},
    Sequence{"vfp_push_pop", 10, true, "vpush of 4 (5), vpop of 4 (5)"},
    Sequence{"exception_entry_lazy_fp", 12, false,
             "entry 12 with an extended frame preserved lazily: the space is reserved, nothing more is written"},
    Sequence{"lazy_preservation", 18, false,
             "the handler's first FP instruction: vmov 1 + the reserved frame written, s0-s15 and FPSCR, 17"},
    Sequence{"exception_entry_fp_frame", 29, false,
             "entry 12 + the extended frame written at once, s0-s15 and FPSCR, 17 (its reserved word is not)"},
    Sequence{"exception_return_fp_frame", 26, false,
             "return 10 (the bx lr in the nop's place) + the extended frame's 17 FP words read back"},
};

// The bracket: a nop after the first reading, a nop and the reading load (2) before the second.
inline constexpr unsigned kBracket = 4;

}  // namespace brindle::test::timing
