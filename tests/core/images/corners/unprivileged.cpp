// Unprivileged thread mode (CONTROL.nPRIV set, on the process stack).
// 1. Its MSR to PRIMASK, BASEPRI, BASEPRI_MAX, FAULTMASK and CONTROL and its CPS are ignored: a
//    pending interrupt that BASEPRI masks stays masked, and CONTROL keeps its bits (its reads of
//    the masks: unprivileged_mrs).
// 2. It reaches nothing of the private peripheral bus: a load from ICSR, SysTick or the DWT, a
//    store to ISPR or STIR is a precise BusFault (BFAR, the load's register kept, nothing
//    written); with CCR.USERSETMPEND set a store to STIR pends its interrupt, other registers
//    still fault.
// 3. An SVC from it is taken on the process stack (EXC_RETURN 0xFFFFFFFD) like any other, with
//    the handler privileged; the handler sees the masks as privileged code set them.
// The SVC handler serves: #0 sets CCR.USERSETMPEND, #1 makes the thread privileged again.
#include "corner.h"

HANDLER_WITH_FRAME(SVC_Handler, svc_body)
extern "C" void svc_body(uint32_t* frame, uint32_t exc_return) {
    mark_entry();
    note(exc_return);
    note(control());
    note(basepri());
    note(primask() | faultmask() << 1);
    const uint8_t service = *reinterpret_cast<const uint8_t*>(frame[6] - 2);
    if (service == 0) R(reg::kCcr) = R(reg::kCcr) | 2;  // USERSETMPEND
    if (service == 1) asm volatile("msr control, %0" ::"r"(control() & ~1u));
}

extern "C" void IRQ3_Handler() { mark_entry(); }
extern "C" void IRQ5_Handler() { mark_entry(); }

void corner() {
    set_prio(3, 0x80);
    set_prio(5, 0x80);
    enable_irq(3);
    enable_irq(5);
    asm volatile("movs r0, #0x40\n msr basepri, r0" ::: "r0");
    pend_irq(3);  // masked by BASEPRI
    asm volatile("msr psp, %0\n msr control, %1\n isb" ::"r"(0x20003000), "r"(3));
    note(control());

    // 1. Writes to the masks and CONTROL are ignored; reads of the masks give zero.
    asm volatile(
        "movs r0, #0\n msr basepri, r0\n movs r0, #0x20\n msr basepri_max, r0\n"
        "movs r0, #1\n msr primask, r0\n msr faultmask, r0\n cpsid i\n cpsid f\n"
        "movs r0, #0\n msr control, r0\n isb" ::
            : "r0", "memory");
    note(control());

    // 2. The private peripheral bus refuses it.
    uint32_t v = 0x5A;
    asm volatile(".global at_icsr\n at_icsr: ldr %0, [%1]" : "+r"(v) : "r"(reg::kIcsr) : "memory");
    note(v);
    asm volatile(".global at_cvr\n at_cvr: ldr %0, [%1]" : "+r"(v) : "r"(reg::kSystCvr) : "memory");
    asm volatile(".global at_cyccnt\n at_cyccnt: ldr %0, [%1]" : "+r"(v) : "r"(0xE0001004) : "memory");
    asm volatile(".global at_ispr\n at_ispr: str %0, [%1]" ::"r"(1u << 4), "r"(reg::kIspr) : "memory");
    asm volatile(".global at_stir\n at_stir: str %0, [%1]" ::"r"(5), "r"(reg::kStir) : "memory");
    note(0xD1);

    // 3. An SVC, which lets it trigger interrupts through STIR.
    asm volatile("svc #0" ::: "memory");
    asm volatile("str %0, [%1]" ::"r"(5), "r"(reg::kStir) : "memory");
    asm volatile(".global at_iser\n at_iser: ldr %0, [%1]" : "+r"(v) : "r"(reg::kIser) : "memory");
    note(0xD2);
    asm volatile("svc #1" ::: "memory");

    // Privileged again: BASEPRI was never lowered; interrupt 5 was triggered, 4 was not pended.
    note(control());
    note(basepri());
    note(R(reg::kIspr));
    asm volatile("msr control, %0\n isb" ::"r"(0));
    asm volatile("movs r0, #0\n msr basepri, r0\n isb" ::: "r0", "memory");  // 3 and 5 are taken
    note(0xD3);
}
