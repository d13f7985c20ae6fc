// Creating a floating-point context. With FPCCR.ASPEN set, the first FP instruction run while
// CONTROL.FPCA is clear (a handler's first, or the thread's after FPCA was cleared) sets FPCA and
// gives FPSCR the defaults in FPDSCR (AHP, DN, FZ, RMode); the thread's own FPSCR comes back
// from its frame. With ASPEN clear FP instructions leave FPCA alone: exceptions stack the basic
// frame (EXC_RETURN 0xFFFFFFF9) and nothing of the FP state is preserved, and FPSCR keeps its
// value.
#include "corner.h"

static constexpr uint32_t kDefaults = 0x07C00000;  // AHP, DN, FZ, RMode = round towards zero
static constexpr uint32_t kFpdscr = 0xE000EF3C;

static uint32_t fpscr() {
    uint32_t v;
    asm volatile("vmrs %0, fpscr" : "=r"(v));
    return v;
}
static void set_fpscr(uint32_t v) { asm volatile("vmsr fpscr, %0" ::"r"(v)); }

HANDLER_WITH_FRAME(SVC_Handler, svc_body)
extern "C" void svc_body(uint32_t* frame, uint32_t exc_return) {
    note(exc_return);
    note(control() & 4);  // no FP context of its own yet
    note(fpscr());        // the first FP instruction: a new context
    note(control() & 4);
    asm volatile("vmov s0, %0" ::"r"(0x5u) : "s0");
    (void)frame;
}

static void round_trip() {
    set_fpscr(0x00400000);  // RMode = round towards plus infinity
    asm volatile("vmov s0, %0" ::"r"(0x3F800000u) : "s0");
    uint32_t sp_before, sp_in;
    asm volatile("mov %0, sp" : "=r"(sp_before));
    asm volatile("svc #0" ::: "memory");
    asm volatile("mov %0, sp" : "=r"(sp_in));
    note(sp_before - sp_in);  // 0: the frame was popped
    uint32_t s0;
    asm volatile("vmov %0, s0" : "=r"(s0));
    note(s0);       // the thread's s0, or the handler's when nothing was preserved
    note(fpscr());  // the thread's FPSCR, or the handler's
    note(control() & 4);
}

void corner() {
    R(reg::kCpacr) = 0xFu << 20;
    isb();
    R(kFpdscr) = kDefaults;
    round_trip();  // ASPEN and LSPEN set (reset)
    // The thread clears FPCA itself: its next FP instruction creates a new context too.
    asm volatile("mrs r0, control\n bic r0, r0, #4\n msr control, r0\n isb" ::: "r0", "memory");
    note(fpscr());
    note(control() & 4);
    // Automatic preservation off.
    asm volatile("mrs r0, control\n bic r0, r0, #4\n msr control, r0\n isb" ::: "r0", "memory");
    R(reg::kFpccr) = 0;
    round_trip();
}
