// A vector without the Thumb bit: the exception is entered (the handler address is fetched and
// the exception is active), and its handler's first instruction raises an INVSTATE UsageFault,
// taken from Handler mode: EXC_RETURN 0xFFFFFFF1, stacked PC the handler's address, stacked
// xPSR with T clear and the interrupt's number. The fault handler sets T in the frame, so the
// handler then runs. Once with UsageFault enabled, once escalated to HardFault.
#include "corner.h"

extern "C" uint32_t vector_table[];
alignas(512) static uint32_t ram_table[32];

extern "C" void IRQ0_Handler() { note(0xE0000000u | ipsr()); }

HANDLER_WITH_FRAME(UsageFault_Handler, fault_body)
HANDLER_WITH_FRAME(HardFault_Handler, fault_body)
extern "C" void fault_body(uint32_t* frame, uint32_t exc_return) {
    note(0xFA000000u | ipsr());
    note(exc_return);
    note(frame[6]);               // the handler's first instruction
    note(frame[7] & 0x010001FF);  // T clear, IPSR 16
    note(R(reg::kCfsr));
    note(R(reg::kIabr) & 1);  // interrupt 0 is active
    R(reg::kCfsr) = R(reg::kCfsr);
    R(reg::kHfsr) = R(reg::kHfsr);
    frame[7] |= 1u << 24;  // resume the handler in Thumb state
}

void corner() {
    for (unsigned i = 0; i < 32; ++i) ram_table[i] = vector_table[i];
    ram_table[16] &= ~1u;  // interrupt 0 without the Thumb bit
    R(reg::kVtor) = reinterpret_cast<uint32_t>(ram_table);
    dsb();
    set_prio(0, 0x80);
    enable_irq(0);
    R(reg::kShcsr) = 1u << 18;  // UsageFault on
    pend_irq(0);
    dsb();
    isb();
    note(0xD1);
    R(reg::kShcsr) = 0;
    pend_irq(0);
    dsb();
    isb();
    note(0xD2);
}
