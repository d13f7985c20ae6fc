// The six EXC_RETURN values: thread on the main or the process stack, handler, each with a basic
// or an extended (floating-point) frame; the frame lands on the stack EXC_RETURN names; CONTROL
// is restored on return. PendSV (priority 0x40) preempts SVCall (0x80) to show handler returns.
#include "corner.h"

static volatile uint32_t pendsv_in_svc = 0;

HANDLER_WITH_FRAME(SVC_Handler, svc_body)
extern "C" void svc_body(uint32_t* frame, uint32_t exc_return) {
    note(exc_return);
    note(reinterpret_cast<uint32_t>(frame) >> 12);  // 0x20001: main stack, 0x20002: process stack
    note(control());                                // handler mode: SPSEL reads 0, FPCA clear on entry
    if (pendsv_in_svc) {
        if (pendsv_in_svc == 2) asm volatile("vmov s1, %0" ::"r"(7) : "s1");  // FP in the handler
        R(reg::kIcsr) = 1u << 28;
        isb();
    }
}
HANDLER_WITH_FRAME(PendSV_Handler, pendsv_body)
extern "C" void pendsv_body(uint32_t*, uint32_t exc_return) { note(exc_return); }

static void svc() { asm volatile("svc #0" ::: "memory"); }

void corner() {
    R(reg::kShpr2) = 0x80u << 24;  // SVCall
    R(reg::kShpr3) = 0x40u << 16;  // PendSV
    R(reg::kFpccr) = 0;            // no automatic FP state preservation yet
    R(reg::kCpacr) = 0xFu << 20;
    isb();
    svc();  // thread, main stack: F9
    note(control());
    asm volatile("vmov s0, %0" ::"r"(1) : "s0");  // FPCA set, but no automatic preservation: still F9
    svc();
    note(control());
    R(reg::kFpccr) = 1u << 31;  // ASPEN: FPCA set by the next FP instruction, extended frames
    asm volatile("vmov s0, %0" ::"r"(2) : "s0");
    svc();  // E9
    note(control());
    // Thread on the process stack.
    asm volatile("msr psp, %0\n movs r0, #2\n msr control, r0\n isb" ::"r"(0x20003000u) : "r0", "memory");
    note(control());  // writing CONTROL cleared FPCA
    asm volatile("vmov s0, %0" ::"r"(3) : "s0");
    note(control());
    svc();  // ED
    note(control());
    asm volatile("movs r0, #2\n msr control, r0\n isb" ::: "r0", "memory");  // FPCA off
    svc();                                                                   // FD
    note(control());
    uint32_t sp;
    asm volatile("mov %0, sp" : "=r"(sp));
    note(sp >> 12);  // still on the process stack
    pendsv_in_svc = 1;
    svc();  // FD, then PendSV inside: F1
    pendsv_in_svc = 2;
    svc();  // FD, PendSV after FP in SVCall: E1
    asm volatile("movs r0, #0\n msr control, r0\n isb" ::: "r0", "memory");
    note(control());
}
