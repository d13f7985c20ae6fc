@ SysTick's period timed with the cycle counter. The timer is started with a cleared count and a
@ reload value RVR; the thread sleeps in WFI, so each wrap wakes it at the very cycle SysTick is
@ pended. The handler reads CYCCNT with its first instruction and stores the reading; after four
@ it stops the timer and the thread goes to `done`. The reference reading comes first.
@
@ From the start `a` of the reference reading:
@   a       ldr r4, [r6]      reference reading, 2 (after a nop: not pipelined), reads at a + 2
@   a + 2   str r1, [r0]      SysTick on at a + 3: loads RVR the next cycle and steps to zero
@                             RVR cycles later: pended at a + RVR + 4, then every RVR + 1
@ Each wrap: entry 12, the handler's ldr 2: the reading is the wrap's cycle + 14.

    .syntax unified
    .cpu cortex-m4
    .thumb

#include "core_registers.inc"

    .equ RVR, 999

    .text                            @ the vector table first, at address 0
    vector_table_with_systick

    .global reset
    .thumb_func
reset:
    cycle_counter_on
    ldr r6, =CYCCNT
    ldr r7, =RESULTS
    add r8, r7, #20                  @ the reference and four readings
    ldr r0, =SYST_RVR
    ldr r1, =RVR
    str r1, [r0]
    ldr r0, =SYST_CVR
    str r1, [r0]                     @ any write clears the count
    ldr r0, =SYST_CSR
    movs r1, #7                      @ processor clock, interrupt, enabled
    nop
    ldr r4, [r6]                     @ the reference reading
    str r1, [r0]                     @ SysTick on
    str r4, [r7], #4
1:  wfi
    cmp r7, r8
    bne 1b

    done_loop

    .thumb_func
handler_systick:
    ldr r5, [r6]                     @ the handler's first instruction: the reading
    str r5, [r7], #4
    cmp r7, r8
    bne 1f
    ldr r0, =SYST_CSR
    movs r1, #0
    str r1, [r0]                     @ enough: the timer stops
1:  bx lr

    .thumb_func
park:
    b park
