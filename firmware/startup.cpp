// Vector table and the handlers for reset, the non-maskable interrupt, the hard fault and every exception
// without a handler of its own.
//
// The table is bound at build time and stays in flash at address 0; nothing is installed at run time.
#include <stdint.h>

#include "runtime/runtime.h"

extern "C" {

// Top of the main stack, defined by the link; only its address is used.
extern uint32_t __STACK_TOP;

void ResetISR(void);
void Timer0AIntHandler(void);

// Reset needs no stack and keeps none: it hands over to the start-up runtime, which never returns.
__attribute__((naked)) void ResetISR(void) { __asm volatile("b _runtime_start"); }

// Terminal handlers. Each parks the core in itself until reset; they are three separate routines so
// that the program counter of a halted core tells which one was entered.
__attribute__((naked)) static void NmiSR(void) { __asm volatile("b ."); }

__attribute__((naked)) static void FaultISR(void) { __asm volatile("b ."); }

__attribute__((naked)) static void IntDefaultHandler(void) { __asm volatile("b ."); }

using Vector = void (*)(void);

// Word 0 is the initial main stack pointer; word k (k >= 1) serves exception number k, and word 16 + n
// interrupt line n. Reserved words and lines with no handler hold 0. The core reads word 0 as an address,
// not a routine, so the stack top is stored in the table's entry type.
extern const Vector g_pfnVectors[];
__attribute__((section(".intvecs"), used)) const Vector g_pfnVectors[] = {
    reinterpret_cast<Vector>(&__STACK_TOP),  // 0   initial main stack pointer
    ResetISR,                                // 1   reset
    NmiSR,                                   // 2   non-maskable interrupt
    FaultISR,                                // 3   hard fault
    IntDefaultHandler,                       // 4   memory-management fault
    IntDefaultHandler,                       // 5   bus fault
    IntDefaultHandler,                       // 6   usage fault
    0,
    0,
    0,
    0,                  // 7-10 reserved
    IntDefaultHandler,  // 11  supervisor call
    IntDefaultHandler,  // 12  debug monitor
    0,                  // 13  reserved
    IntDefaultHandler,  // 14  pendable service request
    IntDefaultHandler,  // 15  system tick timer
    // 16-34: lines 0-18
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    Timer0AIntHandler,  // 35  line 19: timer 0 half A
    // 36-56: lines 20-40
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    0,
    0,  // 57-58 lines 41-42: none
    // 59-67: lines 43-51
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    0,
    0,  // 68-69 lines 52-53: none
    // 70-79: lines 54-63
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    0,
    0,
    0,
    0,  // 80-83 lines 64-67: none
    // 84-87: lines 68-71
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    // 88-107 lines 72-91: none
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    // 108-122: lines 92-106
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    0,
    0,  // 123-124 lines 107-108: none
    // 125-129: lines 109-113
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    0,
    0,  // 130-131 lines 114-115: none
    // 132-154: lines 116-138
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
    IntDefaultHandler,
};

// 16 core words and 139 interrupt lines.
static_assert(sizeof(g_pfnVectors) / sizeof(g_pfnVectors[0]) == 155, "vector table is 155 words");
static_assert(sizeof(g_pfnVectors) == 620, "vector table is 620 bytes");

}  // extern "C"
