// Execution from the system region (0xE0000000 and up) is never allowed, whatever answers there:
// a branch into the system control space, the debug block, unanswered system addresses or the
// vendor part above 0xE0100000 is a MemManage fault on the fetch (IACCVIOL, no fault address),
// escalated to HardFault while MemManage is disabled. The handler logs and resumes at the return
// address of the blx; then the same with MemManage enabled.
#include "corner.h"

HANDLER_WITH_FRAME(HardFault_Handler, fault_body)
extern "C" void fault_body(uint32_t* frame, uint32_t) {
    note(0xFA000000u | ipsr());
    note(R(reg::kCfsr));
    note(R(reg::kHfsr));
    note(frame[6]);  // stacked PC: the target
    R(reg::kCfsr) = R(reg::kCfsr);
    R(reg::kHfsr) = R(reg::kHfsr);
    frame[6] = frame[5] & ~1u;  // resume at the return address of the blx
}
HANDLER_WITH_FRAME(MemManage_Handler, fault_body)

static void call(uint32_t target) {
    asm volatile("blx %0" ::"r"(target) : "r0", "r1", "r2", "r3", "r12", "lr", "memory");
}

static const uint32_t kTargets[] = {0xE000E001, 0xE000ED01, 0xE0001001, 0xE0000001, 0xE0042001, 0xF0000001};

void corner() {
    for (uint32_t t : kTargets) call(t);
    note(0xD1);
    R(reg::kShcsr) = 1u << 16;  // MemManage enabled
    for (uint32_t t : kTargets) call(t);
    note(0xD2);
}
