// Lazy floating-point state preservation: an exception taken with an active FP context reserves
// the extended frame but does not write s0-s15/FPSCR; FPCCR.LSPACT is set and FPCAR holds the
// frame's s0 slot. The handler's first FP instruction writes them there and clears LSPACT. The
// frame's reserved word (after FPSCR) is never written. With LSPEN clear the frame is written at
// once.
#include "corner.h"

static constexpr uint32_t kFill = 0xA5A5A5A5;

HANDLER_WITH_FRAME(SVC_Handler, svc_body)
extern "C" void svc_body(uint32_t* frame, uint32_t exc_return) {
    note(exc_return);
    note(R(reg::kFpccr) & 0xC000013B);
    note(R(reg::kFpcar) - reinterpret_cast<uint32_t>(frame));  // 0x20: the s0 slot
    note(frame[8]);                                            // s0 slot: not yet written when lazy
    note(frame[24]);                                           // FPSCR slot
    note(frame[25]);                                           // reserved
    uint32_t v;
    asm volatile("vmov %0, s0" : "=r"(v));  // first FP instruction in the handler
    note(v);
    note(R(reg::kFpccr) & 0x1);
    note(frame[8]);
    note(frame[9]);
    note(frame[25]);
    asm volatile("vmov s0, %0" ::"r"(0x77u) : "s0");  // the thread gets its own s0 back
}

static void run() {
    asm volatile("vmov s0, %0\n vmov s1, %1" ::"r"(0x3F800000u), "r"(0x40000000u) : "s0", "s1");
    // Fill the stack below SP, where the frame will go, without calling anything.
    asm volatile("mov r0, sp\n sub r1, r0, #0x100\n 1: str %0, [r1], #4\n cmp r1, r0\n blo 1b" ::"r"(kFill)
                 : "r0", "r1", "memory", "cc");
    asm volatile("svc #0" ::: "memory");
    uint32_t v;
    asm volatile("vmov %0, s0" : "=r"(v));
    note(v);  // restored from the frame
}

void corner() {
    R(reg::kCpacr) = 0xFu << 20;
    isb();
    run();                      // ASPEN and LSPEN set at reset: lazy
    R(reg::kFpccr) = 1u << 31;  // ASPEN only: written at once
    run();
}
