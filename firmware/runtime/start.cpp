// Start-up runtime: entry routine and the sequence up to main.
#include "runtime/runtime.h"

#include "driverlib/hw.h"

int main(void);

namespace {

// Coprocessor access control register; bits 23:20 give full access to coprocessors 10 and 11, the FPU.
constexpr uint32_t kCpacr = 0xE000ED88;
constexpr uint32_t kCpacrFpuFullAccess = 0xFu << 20;

}  // namespace

extern "C" {

// Everything after the stack is set: plain code with a stack frame.
__attribute__((noreturn, used)) void _runtime_boot(void) {
    // Leave the other coprocessors' access as it is.
    HwWrite32(kCpacr, HwRead32(kCpacr) | kCpacrFpuFullAccess);
    // The new access rights apply to instructions fetched after this point.
    __asm volatile("dsb\n\tisb" ::: "memory");

    if (_runtime_pre_init() != 0) {
        _runtime_init_ram();
    }

    (void)main();

    // main is not meant to return. If it does, stay here in thread mode; interrupts keep being taken.
    for (;;) {
        __asm volatile("b ." ::: "memory");
    }
}

// Sets the stack pointer first, with no use of the stack before it, then carries on in plain code. A
// debugger or loader that starts the image here (its entry point) gets the same state as a reset does.
__attribute__((naked)) void _runtime_start(void) {
    __asm volatile(
        "movw r0, #:lower16:__STACK_TOP\n\t"
        "movt r0, #:upper16:__STACK_TOP\n\t"
        "msr  msp, r0\n\t"
        "b    _runtime_boot");
}

}  // extern "C"
