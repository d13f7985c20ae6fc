/* Start-up shared by every corner image: the vector table (every handler weak, so a corner
   supplies only the ones it needs), reset, the result log and the standard fault handler. */
    .syntax unified
    .thumb

    .section .noinit.log, "aw", %nobits
    .balign 4
    .global corner_log
corner_log:                 /* word 0: number of entries, then the entries */
    .space 4 * 128
    .global boot_count      /* survives a system reset: RAM is not cleared */
boot_count:
    .space 4
boot_magic:
    .space 4

    .section .vectors, "a"
    .global vector_table
vector_table:
    .word initial_sp
    .word reset_vector_word
    .irp name, NMI_Handler, HardFault_Handler, MemManage_Handler, BusFault_Handler, UsageFault_Handler
    .word \name
    .endr
    .word 0, 0, 0, 0
    .word SVC_Handler, DebugMon_Handler, 0, PendSV_Handler, SysTick_Handler
    .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    .word IRQ\n\()_Handler
    .endr

    .irp name, NMI_Handler, SVC_Handler, DebugMon_Handler, PendSV_Handler, SysTick_Handler
    .weak \name
    .thumb_set \name, unexpected_handler
    .endr
    .irp name, HardFault_Handler, MemManage_Handler, BusFault_Handler, UsageFault_Handler
    .weak \name
    .thumb_set \name, fault_skip_handler
    .endr
    .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    .weak IRQ\n\()_Handler
    .thumb_set IRQ\n\()_Handler, unexpected_handler
    .endr

    .text
/* note: appends r0 to the log. Uses r0-r3 only, no stack. */
    .global note
    .thumb_func
    .type note, %function
note:
    ldr r1, =corner_log
    ldr r2, [r1]
    cmp r2, #127
    bhs 1f
    adds r2, #1
    str r2, [r1]
    str r0, [r1, r2, lsl #2]
1:  bx lr

    .global corner_reset
    .thumb_func
    .type corner_reset, %function
corner_reset:
    /* A first power-on clears the log; a system reset requested by the corner keeps it. */
    ldr r1, =boot_magic
    ldr r2, [r1]
    ldr r3, =0xB007B007
    cmp r2, r3
    beq 2f
    str r3, [r1]
    ldr r1, =boot_count
    movs r0, #0
    str r0, [r1]
    ldr r1, =corner_log
    movs r2, #128
1:  str r0, [r1], #4
    subs r2, #1
    bne 1b
2:  ldr r1, =boot_count
    ldr r0, [r1]
    adds r0, #1
    str r0, [r1]
    bl corner
    .global done
    .thumb_func
    .type done, %function
done:
    b done

/* An exception the corner did not expect: its number tagged 0xEE, then the end. */
    .thumb_func
    .type unexpected_handler, %function
unexpected_handler:
    mrs r0, ipsr
    orr r0, r0, #0xEE000000
    bl note
    b done

/* The standard fault handler: logs 0xFA000000 | exception number, CFSR, HFSR, the stacked PC,
   and MMFAR/BFAR when valid; clears the status; resumes after the faulting instruction. */
    .global fault_skip_handler
    .thumb_func
    .type fault_skip_handler, %function
fault_skip_handler:
    push {r4-r7}            /* the interrupted code keeps its registers */
    mov r12, lr
    tst lr, #4
    ite eq
    mrseq r4, msp
    mrsne r4, psp
    it eq
    addeq r4, #16
    mrs r0, ipsr
    orr r0, r0, #0xFA000000
    bl note
    ldr r5, =0xE000ED28
    ldr r0, [r5]            /* CFSR */
    mov r6, r0
    bl note
    ldr r0, [r5, #4]        /* HFSR */
    mov r7, r0
    bl note
    ldr r0, [r4, #24]       /* stacked PC */
    bl note
    tst r6, #0x80           /* MMARVALID */
    beq 1f
    ldr r0, [r5, #12]
    bl note
1:  tst r6, #0x8000         /* BFARVALID */
    beq 2f
    ldr r0, [r5, #16]
    bl note
2:  str r6, [r5]            /* write one to clear */
    str r7, [r5, #4]
    ldr r0, [r4, #24]       /* step over the instruction: 16 or 32 bits */
    ldrh r1, [r0]
    lsrs r1, r1, #11
    cmp r1, #0x1D
    ite hs
    addhs r0, #4
    addlo r0, #2
    str r0, [r4, #24]
    pop {r4-r7}
    bx r12
    .pool
