// Usage faults and the supervisor call: first with UsageFault disabled (escalated to HardFault,
// HFSR.FORCED, the cause kept in CFSR), then enabled in SHCSR (its own handler, HFSR clear).
// Undefined instruction, divide by zero with and without DIV_0_TRP, unaligned word access with and
// without UNALIGN_TRP, a floating-point instruction
// without CPACR access (NOCP), and SVC with PRIMASK set (HardFault, FORCED). The standard
// handler logs each and resumes after the faulting instruction, whose address is a label.
#include "corner.h"

static uint32_t words[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};

static void faults() {
    asm volatile(".global at_udf\n at_udf: udf #1" ::: "memory");
    uint32_t q, zero = 0, ten = 10;
    asm volatile("udiv %0, %1, %2" : "=r"(q) : "r"(ten), "r"(zero));
    note(q);  // no trap: the quotient is 0
    R(reg::kCcr) = R(reg::kCcr) | (1u << 4);
    asm volatile("mov %0, #5\n .global at_udiv\n at_udiv: udiv %0, %1, %2" : "=&r"(q) : "r"(ten), "r"(zero) : "memory");
    note(q);  // trapped: the destination is not written
    R(reg::kCcr) = R(reg::kCcr) & ~(1u << 4);

    const uint32_t odd = reinterpret_cast<uint32_t>(words) + 1;
    uint32_t v;
    asm volatile("ldr %0, [%1]" : "=r"(v) : "r"(odd) : "memory");
    note(v);  // no trap: the unaligned word
    R(reg::kCcr) = R(reg::kCcr) | (1u << 3);
    asm volatile("mov %0, #0\n .global at_unaligned\n at_unaligned: ldr %0, [%1]" : "=&r"(v) : "r"(odd) : "memory");
    note(v);
    R(reg::kCcr) = R(reg::kCcr) & ~(1u << 3);

    R(reg::kCpacr) = 0;
    isb();
    asm volatile(".global at_nocp\n at_nocp: vmov s0, %0" ::"r"(1) : "s0", "memory");

    asm volatile("cpsid i\n .global at_svc\n at_svc: svc #3\n .global after_svc\n after_svc: nop\n cpsie i" ::
                     : "memory");
}

void corner() {
    faults();
    note(0xD1);
    R(reg::kShcsr) = 1u << 18;  // UsageFault on its own
    note(R(reg::kShcsr));
    faults();
    note(0xD2);
}
