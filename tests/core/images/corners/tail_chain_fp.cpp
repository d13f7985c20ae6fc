// Floating-point state across a tail-chain. The thread has an FP context when interrupts 0 and 1
// (same priority) pend together; 0 is entered with the extended frame reserved lazily, and 1
// tail-chains on the same frame. A tail-chained handler, like any, starts with no FP context of its
// own (CONTROL.FPCA clear), so its first FP instruction creates one with FPDSCR's defaults. Round
// one: interrupt 0 leaves the FP unit alone, so the state is still waiting to be stacked when 1
// starts, and 1's first FP instruction stores it. Round two: 0 uses the unit (storing the state
// and getting a context of its own); 1 still starts without one. The thread gets its s0 and FPSCR
// back from the frame each time.
#include "corner.h"

static constexpr uint32_t kDefaults = 0x07C00000;  // AHP, DN, FZ, RMode = round towards zero
static constexpr uint32_t kFpdscr = 0xE000EF3C;
static bool zero_uses_fp = false;

static uint32_t fpscr() {
    uint32_t v;
    asm volatile("vmrs %0, fpscr" : "=r"(v));
    return v;
}

HANDLER_WITH_FRAME(IRQ0_Handler, irq0_body)
extern "C" void irq0_body(uint32_t*, uint32_t exc_return) {
    note(exc_return);
    if (zero_uses_fp) {
        asm volatile("vmsr fpscr, %0\n vmov s0, %1" ::"r"(0x00C00000u), "r"(0x11u) : "s0");
        note(control() & 4);
    }
}

HANDLER_WITH_FRAME(IRQ1_Handler, irq1_body)
extern "C" void irq1_body(uint32_t*, uint32_t exc_return) {
    note(exc_return);          // the thread's extended frame: 0xFFFFFFE9
    note(R(reg::kFpccr) & 1);  // LSPACT: still waiting when 0 left the unit alone
    note(control() & 4);       // no context of its own
    note(fpscr());             // the first FP instruction: a new context
    note(R(reg::kFpccr) & 1);
    asm volatile("vmov s0, %0" ::"r"(0x22u) : "s0");
}

static void round() {
    asm volatile("vmsr fpscr, %0\n vmov s0, %1" ::"r"(0x00400000u), "r"(0x3F800000u) : "s0");
    R(reg::kIspr) = 0x3;
    dsb();
    isb();
    uint32_t s0;
    asm volatile("vmov %0, s0" : "=r"(s0));
    note(s0);
    note(fpscr());
}

void corner() {
    R(reg::kCpacr) = 0xFu << 20;
    isb();
    R(kFpdscr) = kDefaults;
    for (unsigned n = 0; n < 2; ++n) {
        set_prio(n, 0x80);
        enable_irq(n);
    }
    round();
    zero_uses_fp = true;
    round();
}
