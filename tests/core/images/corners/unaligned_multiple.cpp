// Doubleword, multiple, exclusive and floating-point accesses must be word-aligned whatever
// CCR.UNALIGN_TRP says: LDRD, STRD, LDM, STM, LDREX, STREX, VLDR, VSTR, VLDM and VSTM at an
// address that is not a multiple of 4 take an
// UNALIGNED UsageFault (here escalated, then with UsageFault enabled) before they access
// anything: no register is loaded, nothing is stored and no base register is written back. A
// single word load at the same address is fine.
#include "corner.h"

alignas(8) static volatile uint32_t buf[8];

static void fill() {
    for (unsigned i = 0; i < 8; ++i) buf[i] = 0x10101010u * (i + 1);
}
static uint32_t at(unsigned byte) { return reinterpret_cast<uint32_t>(buf) + byte; }

static void cases() {
    uint32_t a = 0xAAAAAAAA, b = 0xBBBBBBBB, base;
    fill();
    asm volatile(".global at_ldrd\n at_ldrd: ldrd %0, %1, [%2]" : "+r"(a), "+r"(b) : "r"(at(2)) : "memory");
    note(a);
    note(b);
    asm volatile(".global at_strd\n at_strd: strd %0, %1, [%2]" ::"r"(a), "r"(b), "r"(at(6)) : "memory");
    note(buf[1]);
    note(buf[2]);
    base = at(1);
    asm volatile(".global at_ldm\n at_ldm: ldmia %2!, {%0, %1}" : "+l"(a), "+l"(b), "+l"(base)::"memory");
    note(base - at(0));  // 1: not written back
    note(a);
    base = at(5);
    asm volatile(".global at_stm\n at_stm: stmia %0!, {%1, %2}" : "+l"(base) : "l"(a), "l"(b) : "memory");
    note(base - at(0));
    note(buf[1]);
    asm volatile(".global at_ldrex\n at_ldrex: ldrex %0, [%1]" : "+r"(a) : "r"(at(2)) : "memory");
    note(a);
    uint32_t fail = 0x77;
    asm volatile(".global at_strex\n at_strex: strex %0, %1, [%2]" : "+&r"(fail) : "r"(b), "r"(at(2)) : "memory");
    note(fail);  // not written: the instruction did not run
    note(buf[0]);
    asm volatile("vmov s0, %0\n vmov s1, %0" ::"r"(0x12345678u) : "s0", "s1");
    asm volatile(".global at_vldr\n at_vldr: vldr s0, [%0]" ::"r"(at(2)) : "s0", "memory");
    asm volatile("vmov %0, s0" : "=r"(a));
    note(a);  // not loaded
    asm volatile(".global at_vstr\n at_vstr: vstr s0, [%0]" ::"r"(at(6)) : "memory");
    note(buf[1]);
    base = at(1);
    asm volatile(".global at_vldm\n at_vldm: vldmia %0!, {s0-s1}" : "+r"(base)::"s0", "s1", "memory");
    note(base - at(0));
    base = at(5);
    asm volatile(".global at_vstm\n at_vstm: vstmia %0!, {s0-s1}" : "+r"(base)::"memory");
    note(base - at(0));
    note(buf[1]);
    uint32_t w;
    asm volatile("ldr %0, [%1]" : "=r"(w) : "r"(at(2)) : "memory");
    note(w);  // a single word load is fine without the trap
}

void corner() {
    R(reg::kCpacr) = 0xFu << 20;
    isb();
    cases();
    note(0xD1);
    R(reg::kShcsr) = 1u << 18;
    cases();
    note(0xD2);
}
