@ Instruction sequences timed with the cycle counter, the way firmware times code: read DWT_CYCCNT,
@ run the sequence, read it again, store the difference. Every sequence sits between the same
@ bracket (a read and a nop before, a nop and a read after) so the bracket's own cycles are the
@ same for all of them and the empty sequence measures it. The differences go to consecutive
@ words from `results`; `done` is reached when all have run.
@
@ Register use: r6 holds CYCCNT's address, r7 the next result word, r4/r5 the two readings.
@ Sequences use r0-r3 and r8-r12; operands are set up before the first reading.

    .syntax unified
    .cpu cortex-m4
    .fpu fpv4-sp-d16
    .thumb

#include "core_registers.inc"
    .equ TICKS,   0x20000300        @ SysTick and the cycle counter read side by side, twice
    .equ SCRATCH, 0x20000400

    .text                            @ the vector table first, at address 0
    .word 0x20002000                 @ initial main stack pointer
    .word reset + 1
    .rept 14
    .word park + 1                   @ NMI .. SysTick
    .endr
    .word handler_entry + 1          @ interrupt 0
    .word handler_chain_a + 1        @ interrupt 1
    .word handler_chain_b + 1        @ interrupt 2
    .word handler_return + 1         @ interrupt 3
    .word handler_lazy + 1           @ interrupt 4

    @ `in_NAME` and `out_NAME` mark where a sequence's own instructions start and end.
    .macro BEGIN name
    ldr r4, [r6]
    nop
    .global in_\name
in_\name\():
    .endm
    .macro END name
    .global out_\name
out_\name\():
    nop
    ldr r5, [r6]
    subs r5, r5, r4
    str r5, [r7], #4
    .endm

    .global reset
    .thumb_func
reset:
    ldr r0, =CPACR                   @ full access to the FPU
    ldr r1, =0x00F00000
    str r1, [r0]
    dsb
    isb
    cycle_counter_on
    ldr r0, =ISER0                   @ interrupts 0-4 enabled
    movs r1, #0x1F
    str r1, [r0]
    ldr r6, =CYCCNT
    ldr r7, =RESULTS
    ldr r0, =SCRATCH                 @ scratch words: a pointer to the next word, then values
    adds r1, r0, #4
    str r1, [r0]
    ldr r0, =SCRATCH

    .global seq_empty
seq_empty:
    BEGIN empty
    END empty

    .global seq_alu
seq_alu:
    BEGIN alu
    adds r1, r1, r2
    lsls r2, r2, #3
    mov r3, r8
    eor.w r9, r9, r10
    END alu

    .global seq_loads_independent
seq_loads_independent:
    BEGIN loads_independent
    ldr r1, [r0]
    ldr r2, [r0, #4]
    ldr r3, [r0, #8]
    END loads_independent

    .global seq_loads_dependent
seq_loads_dependent:
    BEGIN loads_dependent
    ldr r1, [r0]
    ldr r2, [r1]
    ldr r3, [r0, #4]
    END loads_dependent

    .global seq_stores
seq_stores:
    BEGIN stores
    str r1, [r0, #4]
    str r2, [r0, #8]
    strb r3, [r0, #12]
    END stores

    .global seq_load_after_store
seq_load_after_store:
    BEGIN load_after_store
    str r1, [r0, #4]
    ldr r2, [r0, #8]
    END load_after_store

    .global seq_store_register_offset
seq_store_register_offset:
    movs r2, #8
    BEGIN store_register_offset
    ldr r3, [r0]
    str r1, [r0, r2]
    ldr r3, [r0]
    END store_register_offset

    .global seq_ldm2
seq_ldm2:
    BEGIN ldm2
    ldm r0, {r1, r2}
    END ldm2

    .global seq_ldm4
seq_ldm4:
    BEGIN ldm4
    ldm.w r0, {r1, r2, r3, r8}
    END ldm4

    .global seq_stm3
seq_stm3:
    ldr r0, =SCRATCH + 16
    BEGIN stm3
    stmia r0!, {r1, r2, r3}
    END stm3
    ldr r0, =SCRATCH

    .global seq_push_pop
seq_push_pop:
    BEGIN push_pop
    push {r1, r2, r3}
    pop {r1, r2, r3}
    END push_pop

    .global seq_ldrd
seq_ldrd:
    BEGIN ldrd
    ldrd r1, r2, [r0]
    END ldrd

    .global seq_branch_not_taken
seq_branch_not_taken:
    BEGIN branch_not_taken
    movs r1, #1
    cmp r1, #2
    beq 1f
    nop
    nop
1:
    END branch_not_taken

    .global seq_branch_taken
seq_branch_taken:
    BEGIN branch_taken
    movs r1, #2
    cmp r1, #2
    beq 1f
    nop
    nop
1:
    END branch_taken

    .balign 4
    .global seq_branch_taken_split_target
seq_branch_taken_split_target:
    BEGIN branch_taken_split_target  @ 4 bytes: the sequence starts word-aligned
    movs r1, #2
    cmp r1, #2
    beq.n 1f
    nop
    nop
1:  add.w r1, r1, #0                 @ 32-bit, at a halfword boundary
    END branch_taken_split_target

    .global seq_cbz_taken
seq_cbz_taken:
    BEGIN cbz_taken
    movs r1, #0
    cbz r1, 1f
    nop
1:
    END cbz_taken

    .global seq_cbnz_not_taken
seq_cbnz_not_taken:
    BEGIN cbnz_not_taken
    movs r1, #0
    cbnz r1, 1f
    nop
1:
    END cbnz_not_taken

    .global seq_call_return
seq_call_return:
    BEGIN call_return
    bl leaf
    END call_return

    .global seq_call_pop_pc
seq_call_pop_pc:
    BEGIN call_pop_pc
    bl leaf_pop
    END call_pop_pc

    .global seq_it_load_fails
seq_it_load_fails:
    BEGIN it_load_fails
    movs r1, #1
    cmp r1, #2
    ite eq
    ldreq r2, [r0]
    movne r3, #1
    END it_load_fails

    .global seq_it_load_passes
seq_it_load_passes:
    BEGIN it_load_passes
    movs r1, #2
    cmp r1, #2
    ite eq
    ldreq r2, [r0]
    movne r3, #1
    END it_load_passes

    .global seq_udiv_zero_quotient
seq_udiv_zero_quotient:
    movs r1, #3
    movs r2, #7
    BEGIN udiv_zero_quotient
    udiv r3, r1, r2
    END udiv_zero_quotient

    .global seq_udiv_small
seq_udiv_small:
    movs r1, #100
    movs r2, #7
    BEGIN udiv_small
    udiv r3, r1, r2
    END udiv_small

    .global seq_udiv_large
seq_udiv_large:
    mov r1, #0xFFFFFFFF
    movs r2, #1
    BEGIN udiv_large
    udiv r3, r1, r2
    END udiv_large

    .global seq_udiv_by_zero
seq_udiv_by_zero:
    movs r1, #100
    movs r2, #0
    BEGIN udiv_by_zero
    udiv r3, r1, r2
    END udiv_by_zero

    .global seq_sdiv_negative
seq_sdiv_negative:
    ldr r1, =-1000
    movs r2, #3
    BEGIN sdiv_negative
    sdiv r3, r1, r2
    END sdiv_negative

    .global seq_multiplies
seq_multiplies:
    movs r1, #3
    movs r2, #5
    BEGIN multiplies
    mul r3, r1, r2
    mla r3, r1, r2, r3
    mls r3, r1, r2, r3
    umull r3, r8, r1, r2
    smlal r3, r8, r1, r2
    smlabb r3, r1, r2, r3
    END multiplies

    .global seq_barriers
seq_barriers:
    BEGIN barriers
    dmb
    dsb
    isb
    END barriers

    .global seq_exception_entry
seq_exception_entry:
    ldr r2, =ISPR0
    movs r1, #1                      @ interrupt 0 pending: its handler takes the second reading
    BEGIN exception_entry
    str r1, [r2]
    @ the handler stored the result and returns here

    .global seq_tail_chain
seq_tail_chain:
    ldr r2, =ISPR0
    movs r1, #6                      @ interrupts 1 and 2 pending at once
    str r1, [r2]
    @ handler_chain_a takes the first reading, handler_chain_b the second

    .global seq_exception_return
seq_exception_return:
    ldr r2, =ISPR0
    movs r1, #8                      @ interrupt 3: its handler takes the first reading
    str r1, [r2]
    END exception_return

    .global seq_vfp_add_mul
seq_vfp_add_mul:
    BEGIN vfp_add_mul
    vadd.f32 s0, s1, s2
    vmul.f32 s3, s0, s1
    END vfp_add_mul

    .global seq_vfp_mac
seq_vfp_mac:
    BEGIN vfp_mac
    vmla.f32 s0, s1, s2
    END vfp_mac

    .global seq_vfp_div
seq_vfp_div:
    BEGIN vfp_div
    vdiv.f32 s4, s0, s1
    END vfp_div

    .global seq_vfp_sqrt
seq_vfp_sqrt:
    BEGIN vfp_sqrt
    vsqrt.f32 s5, s0
    END vfp_sqrt

    .global seq_vfp_moves
seq_vfp_moves:
    BEGIN vfp_moves
    vmov s6, r1
    vmov r1, s6
    END vfp_moves

    .global seq_vfp_load_store
seq_vfp_load_store:
    BEGIN vfp_load_store
    vldr s7, [r0]
    vstr s7, [r0, #4]
    END vfp_load_store

    .global seq_vfp_push_pop
seq_vfp_push_pop:
    BEGIN vfp_push_pop
    vpush {s8-s11}
    vpop {s8-s11}
    END vfp_push_pop

    @ The floating-point sequences above gave the thread a floating-point context (CONTROL.FPCA),
    @ so the exceptions below stack an extended frame. Out of reset the state is preserved lazily:
    @ the space is reserved on entry and written at the handler's first floating-point instruction.
    .global seq_exception_entry_lazy_fp
seq_exception_entry_lazy_fp:
    ldr r2, =ISPR0
    movs r1, #1                      @ interrupt 0: its handler never uses the floating-point unit
    BEGIN exception_entry_lazy_fp
    str r1, [r2]

    .global seq_lazy_preservation
seq_lazy_preservation:
    ldr r2, =ISPR0
    movs r1, #16                     @ interrupt 4: its handler times its first FP instruction
    str r1, [r2]

    .global seq_exception_entry_fp_frame
seq_exception_entry_fp_frame:
    ldr r0, =FPCCR                   @ automatic preservation, not lazy: the entry writes the frame
    mov r1, #0x80000000
    str r1, [r0]
    vmov s0, r1                      @ (the thread's floating-point context, afresh)
    ldr r2, =ISPR0
    movs r1, #1
    BEGIN exception_entry_fp_frame
    str r1, [r2]

    .global seq_exception_return_fp_frame
seq_exception_return_fp_frame:
    ldr r2, =ISPR0
    movs r1, #8                      @ interrupt 3: the return reads the frame's FP words back
    str r1, [r2]
    END exception_return_fp_frame

    @ SysTick counts the processor clock down: over the same stretch of code it moves by as many
    @ as the cycle counter counts up. Each counter is read at the same place of the two pairs.
    .global seq_systick
seq_systick:
    ldr r0, =SYST_RVR
    ldr r1, =0x00FFFFFF
    str r1, [r0]
    ldr r0, =SYST_CVR
    str r1, [r0]                     @ any write clears the count: it reloads at the next tick
    ldr r0, =SYST_CSR
    movs r1, #5                      @ processor clock, enabled, no interrupt
    str r1, [r0]
    ldr r3, =SYST_CVR
    ldr r0, =TICKS
    movs r1, #100
    movs r2, #7
    ldr r8, [r3]
    ldr r9, [r6]
    udiv r1, r1, r2                  @ some work between the pairs: a divide, a call, stores
    bl leaf
    str r1, [r0, #16]
    ldr r10, [r3]
    ldr r11, [r6]
    str r8, [r0]
    str r9, [r0, #4]
    str r10, [r0, #8]
    str r11, [r0, #12]

    done_loop

    .thumb_func
leaf:
    bx lr

    .thumb_func
leaf_pop:
    push {lr}
    pop {pc}

    .thumb_func
handler_entry:
    ldr r5, [r6]                     @ the handler's first instruction: the second reading
    subs r5, r5, r4
    str r5, [r7], #4
    bx lr

    .thumb_func
handler_chain_a:
    ldr r4, [r6]                     @ first reading, then straight out
    bx lr

    .thumb_func
handler_chain_b:
    nop
    ldr r5, [r6]
    subs r5, r5, r4
    str r5, [r7], #4
    bx lr

    .thumb_func
handler_return:
    ldr r4, [r6]
    bx lr

    .thumb_func
handler_lazy:
    BEGIN lazy_preservation
    vmov s1, r1                      @ the first FP instruction: the reserved frame is written first
    END lazy_preservation
    bx lr

    .thumb_func
park:
    b park

    .ltorg
