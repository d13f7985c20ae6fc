@ A higher-priority exception that arrives during a tail-chain, timed with the cycle counter.
@ Each case pends interrupts 0 and 1 (same low priority) together with a store to ISPR0: 0 is
@ taken, reads CYCCNT with its first instruction and returns at once; 1 tail-chains from that
@ return and reads CYCCNT with its first instruction. SysTick (the highest priority) reaches zero
@ a chosen number of cycles from the start of 0's return: during the tail-chain (a late arrival:
@ it takes over the tail-chain and 1 follows it), or once 1 has started (it preempts 1). The
@ thread stores SysTick's and 1's readings less the case's reference reading at two consecutive
@ words per case from `results`. `done` is reached when all cases have run.
@
@ A case, cycle by cycle from the start `a` of its reference reading:
@   a       ldr r4, [r6]      reference reading, 2 (after a nop: not pipelined), reads at a + 2
@   a + 2   str r3, [r0]      SysTick on at a + 3: it is pended at a + RVR + 4
@   a + 3   20 nops
@   a + 23  str r1, [r2]      interrupts 0 and 1 pending at a + 24 = T, 0 taken then
@   T + 12  ldr r5, [r6]      interrupt 0's handler
@   T + 14  bx lr             its return starts at R = a + 38 and tail-chains into 1
@ With SysTick's reload RVR = 34 + d, SysTick is pended d cycles after that return starts.
@
@ Register use: r6 CYCCNT's address, r7 the case's result words, r4 the reference reading,
@ r10/r11 zero and SYST_CSR (SysTick's handler stops the timer), r8 SysTick's reading, r9 1's.

    .syntax unified
    .cpu cortex-m4
    .thumb

#include "core_registers.inc"

    .text                            @ the vector table first, at address 0
    vector_table_with_systick handler_irq0, handler_irq1

    .macro CASE d
    systick_case_start (34+\d), 3
    str r1, [r2]                     @ interrupts 0 and 1 pending
    nop
    subs r8, r8, r4
    str r8, [r7]
    subs r9, r9, r4
    str r9, [r7, #4]
    adds r7, r7, #8
    .endm

    .global reset
    .thumb_func
reset:
    cycle_counter_on
    ldr r0, =IPR0                    @ interrupts 0 and 1 at the lowest priority; SysTick stays at 0
    movs r1, #0xE0
    strb r1, [r0]
    strb r1, [r0, #1]
    ldr r0, =SHPR3
    movs r1, #0
    str r1, [r0]
    ldr r0, =ISER0
    movs r1, #3
    str r1, [r0]
    case_registers

    @ The cases, by d: SysTick pended d cycles after interrupt 0's return starts.
    .global cases
cases:
    CASE 1
    CASE 3
    CASE 6
    CASE 7
    CASE 8
    CASE 9

    done_loop

    systick_reading_handler
    bx lr

    .thumb_func
handler_irq0:
    ldr r5, [r6]                     @ the first instruction: the reading
    bx lr

    .thumb_func
handler_irq1:
    ldr r9, [r6]                     @ the first instruction: the reading
    bx lr

    .thumb_func
park:
    b park

    .ltorg
