/* Corner images: code in flash from 0, the log and stacks in RAM. Both the board and QEMU's
   Cortex-M4 machine have memory at these addresses. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}
ENTRY(corner_reset)
SECTIONS
{
  .vectors : { KEEP(*(.vectors)) } > FLASH
  .text : { *(.text*) *(.rodata*) } > FLASH
  /* Nothing here is initialised by the loader: start-up clears the log itself. */
  .noinit (NOLOAD) : { *(.noinit*) *(.bss*) *(COMMON) } > RAM
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
PROVIDE(main_stack_top = 0x20002000);
PROVIDE(process_stack_top = 0x20003000);
PROVIDE(initial_sp = main_stack_top);

PROVIDE(reset_vector_word = corner_reset);
