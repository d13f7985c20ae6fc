// Start-up runtime: what runs between reset and main.
//
// ResetISR branches to _runtime_start, which sets the stack pointer, grants the floating-point unit full
// access, asks the pre-initialisation hook whether RAM should be initialised, zeroes .bss and fills .data
// from flash, and calls main. It never returns; should main return, it parks in an endless loop.
#ifndef BRINDLE_RUNTIME_RUNTIME_H
#define BRINDLE_RUNTIME_RUNTIME_H

#include <stdint.h>

extern "C" {

// Entry routine (the image's entry point). Relies on nothing in RAM, the stack included.
void _runtime_start(void);

// Called before RAM is initialised, with the stack usable and the FPU accessible. Returns non-zero to
// have .bss zeroed and .data initialised, 0 to leave RAM as it is. The runtime's own hook returns 1; a
// program may supply its own.
int _runtime_pre_init(void);

// RAM initialisation table, emitted into flash by the linker script (brindle.ld) as consecutive 32-bit
// words and processed in order: one record per block of RAM, {load address, run address, size in
// bytes}. A load address of 0 means the block is filled with zeros (address 0 holds the vector table,
// never an initial image).
struct RuntimeInitRecord {
    const uint8_t* pui8Load;
    uint8_t* pui8Run;
    uint32_t ui32Size;
};
static_assert(sizeof(RuntimeInitRecord) == 12, "the linker script emits three words per record");

// Table bounds defined by the linker script.
extern const RuntimeInitRecord _runtime_init_table[];
extern const RuntimeInitRecord _runtime_init_table_end[];

// Initialises every block of the table, in table order (.bss is zeroed before .data is filled).
void _runtime_init_ram(void);

}  // extern "C"

#endif  // BRINDLE_RUNTIME_RUNTIME_H
