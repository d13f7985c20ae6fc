// Reads of every register of the system control space at each width: the word, its four bytes
// and its two halfwords, each put back together into a word. The enable, pending and active
// arrays, the priority bytes (NVIC_IPR, SHPR1-3) and CFSR answer bytes and halfwords with the
// bytes of the word; the other registers answer words only and read as zero at other widths. The
// registers are given values first, a fault leaving its status behind (the handler does not clear
// it). Left out: what belongs to the chip rather than the core (ICTR, the number of interrupt
// lines; SYST_CALIB; CPUID's revision), SysTick's narrow accesses (systick_widths) and DEMCR,
// which QEMU's machine reads as zero.
#include "corner.h"

static uint32_t rd16(uint32_t a) { return *reinterpret_cast<volatile uint16_t*>(a); }

HANDLER_WITH_FRAME(HardFault_Handler, skip_body)
extern "C" void skip_body(uint32_t* frame, uint32_t) {
    const uint16_t hw = *reinterpret_cast<uint16_t*>(frame[6]);
    frame[6] += (hw >> 11) >= 0x1D ? 4 : 2;
}

static const uint32_t kRegisters[] = {
    0xE000E008,                                                  // ACTLR
    0xE000E100, 0xE000E180, 0xE000E200, 0xE000E280, 0xE000E300,  // ISER, ICER, ISPR, ICPR, IABR
    0xE000E400, 0xE000E404,                                      // IPR0, IPR1
    0xE000ED04, 0xE000ED08, 0xE000ED0C, 0xE000ED10, 0xE000ED14,  // ICSR, VTOR, AIRCR, SCR, CCR
    0xE000ED18, 0xE000ED1C, 0xE000ED20, 0xE000ED24,              // SHPR1-3, SHCSR
    0xE000ED28, 0xE000ED2C, 0xE000ED30, 0xE000ED34, 0xE000ED38,  // CFSR, HFSR, DFSR, MMFAR, BFAR
    0xE000ED3C, 0xE000ED88,                                      // AFSR, CPACR
    0xE000EF00, 0xE000EF34, 0xE000EF38, 0xE000EF3C,              // STIR, FPCCR, FPCAR, FPDSCR
    0xE000EF40, 0xE000EF44,                                      // MVFR0, MVFR1
};

void corner() {
    R(reg::kSystRvr) = 0x123456;
    R(reg::kSystCsr) = 4;  // processor clock, stopped
    R(reg::kIser) = 0x02020202;
    R(reg::kIspr) = 0x04040404;  // lines that are not enabled: nothing is taken
    R(reg::kIpr) = 0x20406080;
    R(reg::kIpr + 4) = 0xE0C0A000;
    R(reg::kAircr) = 0x05FA0300;
    R(reg::kScr) = 0x10;
    R(reg::kShpr1) = 0x00A0C0E0;
    R(reg::kShpr2) = 0x20000000;
    R(reg::kShpr3) = 0x60400080;
    asm volatile("udf #0");                  // UFSR.UNDEFINSTR
    const uint32_t nothing = R(0x30000000);  // BFSR.PRECISERR and BFARVALID, BFAR
    asm volatile("" ::"r"(nothing));
    R(reg::kCpacr) = 0x00F00000;
    R(0xE000EF3C) = 0x02C00000;  // FPDSCR: AHP off, DN, FZ, RMode 2
    note(R(reg::kSystCsr));      // SysTick's registers answer words only
    note(R(reg::kSystRvr));
    note(R(reg::kSystCvr));
    for (uint32_t a : kRegisters) {
        note(R(a));
        note(R8(a) | R8(a + 1) << 8 | R8(a + 2) << 16 | R8(a + 3) << 24);
        note(rd16(a) | rd16(a + 2) << 16);
    }
}
