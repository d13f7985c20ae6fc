/*
 * brindle memory map.
 *
 * Flash from 0: the vector table, code, constant data, then the tables from which the start-up runtime
 * initialises RAM, then the initial image of .data.
 * RAM from 0x20000000: the 512-byte main stack (growing down from 0x20000200), .bss, .data. There is no
 * heap and nothing runs from RAM.
 */

ENTRY(_runtime_start)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

STACK_SIZE = 512;

/* Loadable segments in address order: the flash image, the RAM that start-up zeroes or leaves alone (the
   stack and .bss, no file contents), and .data (run address in RAM, load address in flash). */
PHDRS
{
    flash PT_LOAD FLAGS(5);  /* r-x */
    ram   PT_LOAD FLAGS(6);  /* rw- */
    data  PT_LOAD FLAGS(6);  /* rw- */
}

SECTIONS
{
    /* The core reads the stack pointer and the reset routine from here. Nothing refers to the table,
       so it must be kept explicitly. */
    .intvecs 0x00000000 :
    {
        KEEP(*(.intvecs))
    } > FLASH :flash

    .text :
    {
        *(.text .text.*)
    } > FLASH :flash

    .rodata :
    {
        *(.rodata .rodata.*)

        /* This runtime runs no static constructors, so there must be none. */
        _runtime_ctors = .;
        KEEP(*(.init_array .init_array.* .preinit_array .preinit_array.*))
        _runtime_ctors_end = .;
    } > FLASH :flash

    /* RAM initialisation table, processed in order: {load, run, size} per block, 32-bit words each,
       load 0 for a block to zero (see runtime/runtime.h). .bss is zeroed before .data is filled. */
    .ram_init (READONLY) : ALIGN(4)
    {
        _runtime_init_table = .;
        LONG(0)                LONG(ADDR(.bss))  LONG(SIZEOF(.bss))
        LONG(LOADADDR(.data))  LONG(ADDR(.data)) LONG(SIZEOF(.data))
        _runtime_init_table_end = .;
    } > FLASH :flash

    /* The main stack comes first in RAM, so an overflow runs off the start of RAM and faults instead of
       overwriting variables. */
    .stack (NOLOAD) : ALIGN(8)
    {
        . = . + STACK_SIZE;
        . = ALIGN(8);
        __STACK_TOP = .;
    } > SRAM :ram

    .bss (NOLOAD) :
    {
        *(SORT_BY_ALIGNMENT(.bss) SORT_BY_ALIGNMENT(.bss.*))
        *(COMMON)
    } > SRAM :ram

    .data : ALIGN(4)
    {
        *(.data .data.*)
        . = ALIGN(4);
    } > SRAM AT > FLASH :data

    /* No unwinding: the image is built without exceptions. */
    /DISCARD/ :
    {
        *(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.*)
    }
}

ASSERT(SIZEOF(.intvecs) == 620,
       "the vector table is not 155 words: g_pfnVectors in startup.cpp must list all 155 entries")
ASSERT(ADDR(.stack) == ORIGIN(SRAM),
       "the stack does not start RAM: keep .stack the first output section placed in SRAM")
ASSERT(__STACK_TOP == 0x20000200,
       "the stack top moved from 0x20000200: set STACK_SIZE back to 512 (the memory map gives the main stack the first 512 bytes of RAM)")
ASSERT(ADDR(.bss) == __STACK_TOP,
       "the variables do not lie right above the stack: place .bss directly after .stack in SRAM")
ASSERT(_runtime_ctors == _runtime_ctors_end,
       "static constructors are not supported: give the global objects constexpr constructors, or construct them in main")
