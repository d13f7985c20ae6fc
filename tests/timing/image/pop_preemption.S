@ An exception that arrives while a return unstacks its frame, timed with the cycle counter. Each
@ case pends interrupt 0 with a store to ISPR0; its handler reads CYCCNT with its first
@ instruction and returns at once. SysTick, at the same priority (so it never preempts the
@ handler), reaches zero a chosen number of cycles from the start of that return: before it, while
@ the frame is being unstacked, or after the thread has started again. SysTick's handler reads
@ CYCCNT with its first instruction and stores both readings less the case's reference reading,
@ SysTick's first, at two consecutive words per case from `results`. `done` is reached when all
@ cases have run.
@
@ A case, cycle by cycle from the start `a` of its reference reading:
@   a       ldr r4, [r6]      reference reading, 2 (after a nop: not pipelined), reads at a + 2
@   a + 2   str r3, [r0]      SysTick on at a + 3: it is pended at a + RVR + 4
@   a + 3   20 nops
@   a + 23  str r1, [r2]      interrupt 0 pending at a + 24 = T, the cycle it is taken at
@   T + 12  ldr r5, [r6]      interrupt 0's handler: its reading at T + 14 = a + 38
@   T + 14  bx lr             the return starts at R = a + 38
@ With SysTick's reload RVR = 34 + d, SysTick is pended d cycles after the return starts.
@
@ Register use: r6 CYCCNT's address, r7 the case's result words, r4 the reference reading,
@ r10/r11 zero and SYST_CSR (SysTick's handler stops the timer), r5 and r8 the two readings.

    .syntax unified
    .cpu cortex-m4
    .thumb

#include "core_registers.inc"

    .text                            @ the vector table first, at address 0
    vector_table_with_systick handler_irq0

    .macro CASE d
    systick_case_start (34+\d), 1
    str r1, [r2]                     @ interrupt 0 pending
    .rept 20
    nop                              @ the thread after the return (SysTick may come in here)
    .endr
    adds r7, r7, #8
    .endm

    .global reset
    .thumb_func
reset:
    cycle_counter_on
    ldr r0, =IPR0                    @ interrupt 0 and SysTick at the same, lowest priority
    movs r1, #0xE0
    strb r1, [r0]
    ldr r0, =SHPR3
    ldr r1, =0xE0000000
    str r1, [r0]
    ldr r0, =ISER0
    movs r1, #1
    str r1, [r0]
    case_registers

    @ The cases, by d: SysTick pended d cycles after interrupt 0's return starts.
    .global cases
cases:
    CASE 0
    CASE 1
    CASE 2
    CASE 5
    CASE 10
    CASE 11
    CASE 12

    done_loop

    systick_reading_handler
    subs r8, r8, r4
    str r8, [r7]
    subs r5, r5, r4
    str r5, [r7, #4]
    bx lr

    .thumb_func
handler_irq0:
    ldr r5, [r6]                     @ the first instruction: the reading
    bx lr

    .thumb_func
park:
    b park

    .ltorg
