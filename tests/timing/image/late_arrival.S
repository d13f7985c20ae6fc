@ Late arrival timed with the cycle counter. Each case pends interrupt 0 (lowest priority) with a
@ store to ISPR0 and has SysTick (highest priority) reach zero a chosen number of cycles from the
@ moment interrupt 0 is taken: before it, during its stacking, or after its handler has started.
@ The handlers read CYCCNT with their first instruction and store the reading less the case's
@ reference reading; the results go to two consecutive words per case from `results`, SysTick's
@ first. `done` is reached when all cases have run.
@
@ A case, cycle by cycle from the start `a` of its reference reading:
@   a       ldr r4, [r6]      reference reading, 2 (after a nop: not pipelined), reads at a + 2
@   a + 2   str r3, [r0]      SysTick on at a + 3: loads RVR the next cycle, zero RVR + 1 later,
@                             so SysTick is pended at a + RVR + 4
@   a + 3   20 nops           1 each
@   a + 23  str r1, [r2]      interrupt 0 pending at a + 24, the cycle it is taken at
@ With SysTick's reload RVR = 20 + d, SysTick is pended d cycles after interrupt 0 is taken.
@
@ Register use: r6 CYCCNT's address, r7 the case's result words, r4 the reference reading,
@ r10/r11 zero and SYST_CSR (SysTick's handler stops the timer). Interrupt 0's handler uses r5,
@ SysTick's r8, so a preempted interrupt 0 handler keeps its reading.

    .syntax unified
    .cpu cortex-m4
    .thumb

#include "core_registers.inc"

    .text                            @ the vector table first, at address 0
    vector_table_with_systick handler_irq0

    .macro CASE d
    systick_case_start (20+\d), 1
    str r1, [r2]                     @ interrupt 0 pending
    nop
    nop
    adds r7, r7, #8
    .endm

    .global reset
    .thumb_func
reset:
    cycle_counter_on
    ldr r0, =IPR0                    @ interrupt 0 at the lowest priority; SysTick stays at 0
    movs r1, #0xE0
    strb r1, [r0]
    ldr r0, =SHPR3
    movs r1, #0
    str r1, [r0]
    ldr r0, =ISER0
    movs r1, #1
    str r1, [r0]
    case_registers

    @ The cases, by d: SysTick pended d cycles after interrupt 0 is taken.
    .global cases
cases:
    CASE -2
    CASE 0
    CASE 1
    CASE 6
    CASE 12
    CASE 13
    CASE 14
    CASE 15

    done_loop

    systick_reading_handler
    subs r8, r8, r4
    str r8, [r7]
    bx lr

    .thumb_func
handler_irq0:
    ldr r5, [r6]                     @ the first instruction: the reading
    subs r5, r5, r4
    str r5, [r7, #4]
    bx lr

    .thumb_func
park:
    b park

    .ltorg
