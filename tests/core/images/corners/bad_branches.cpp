// Branches the core cannot follow: to an address where nothing answers (IBUSERR), to an address
// without the Thumb bit (INVSTATE, stacked xPSR with T clear), to an EXC_RETURN value in thread
// mode (not an exception return: an instruction fetch from the never-executable system region,
// IACCVIOL). Each goes through `blx`; the handler logs and resumes at the stacked LR. First
// escalated to HardFault, then with the faults enabled, in BusFault, UsageFault and MemManage.
#include "corner.h"

HANDLER_WITH_FRAME(HardFault_Handler, hardfault_body)
extern "C" void hardfault_body(uint32_t* frame, uint32_t) {
    note(0xFA000000u | ipsr());
    note(R(reg::kCfsr));
    note(R(reg::kHfsr));
    note(frame[6]);               // stacked PC: the target
    note(frame[7] & 0x01000000);  // stacked EPSR.T
    R(reg::kCfsr) = R(reg::kCfsr);
    R(reg::kHfsr) = R(reg::kHfsr);
    frame[6] = frame[5] & ~1u;  // resume at the return address of the blx
    frame[7] |= 0x01000000;
}

// With the configurable faults enabled, each goes to its own handler.
HANDLER_WITH_FRAME(MemManage_Handler, hardfault_body)
HANDLER_WITH_FRAME(BusFault_Handler, hardfault_body)
HANDLER_WITH_FRAME(UsageFault_Handler, hardfault_body)

extern "C" void even_target();
asm(".text\n .global even_target\n .thumb_func\n even_target: bx lr\n");

static void call(uint32_t target) {
    asm volatile("blx %0" ::"r"(target) : "r0", "r1", "r2", "r3", "r12", "lr", "memory");
}

void corner() {
    call(0x30000001);
    note(0xD1);
    call(reinterpret_cast<uint32_t>(&even_target) & ~1u);
    note(0xD2);
    call(0xFFFFFFF9);
    note(0xD3);
    R(reg::kShcsr) = 7u << 16;  // MemManage, BusFault and UsageFault enabled
    call(0x30000001);
    call(reinterpret_cast<uint32_t>(&even_target) & ~1u);
    call(0xFFFFFFF9);
    note(0xD4);
}
