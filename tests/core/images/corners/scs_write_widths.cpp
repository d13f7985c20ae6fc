// Byte and halfword writes to the system control space, each read back as a word: they reach the
// enable and pending arrays, the priority bytes and CFSR (write one to clear, byte by byte);
// registers that answer words only ignore them (ICSR's PendSV bit, STIR, VTOR, SCR, CCR, SHCSR,
// CPACR, AIRCR with its key, FPDSCR). Interrupts stay masked, so nothing written is taken.
#include "corner.h"

HANDLER_WITH_FRAME(HardFault_Handler, skip_body)
extern "C" void skip_body(uint32_t* frame, uint32_t) {
    const uint16_t hw = *reinterpret_cast<uint16_t*>(frame[6]);
    frame[6] += (hw >> 11) >= 0x1D ? 4 : 2;
}

static void w8(uint32_t a, uint8_t v) { *reinterpret_cast<volatile uint8_t*>(a) = v; }
static void w16(uint32_t a, uint16_t v) { *reinterpret_cast<volatile uint16_t*>(a) = v; }

void corner() {
    asm volatile("cpsid i");
    w8(reg::kIser + 1, 0x01);
    note(R(reg::kIser));
    w16(reg::kIser + 2, 0x0101);
    note(R(reg::kIser));
    w8(reg::kIcer + 2, 0x01);
    note(R(reg::kIser));
    w16(reg::kIcer, 0x0100);
    note(R(reg::kIser));
    w8(reg::kIspr + 3, 0x80);
    note(R(reg::kIspr));
    w16(reg::kIspr, 0x0003);
    note(R(reg::kIspr));
    w8(reg::kIcpr + 3, 0x80);
    note(R(reg::kIspr));
    w8(reg::kIpr + 5, 0xA0);
    note(R(reg::kIpr + 4));
    w16(reg::kIpr + 6, 0x6040);
    note(R(reg::kIpr + 4));
    w8(reg::kShpr3 + 3, 0xC0);
    note(R(reg::kShpr3));
    w16(reg::kShpr2 + 2, 0x4000);
    note(R(reg::kShpr2));
    w8(reg::kShpr1 + 1, 0xE0);
    note(R(reg::kShpr1));
    w8(reg::kIcsr + 3, 0x10);  // PENDSVSET
    note(R(reg::kIcsr));
    w8(reg::kStir, 3);
    w16(reg::kStir, 4);
    note(R(reg::kIspr));
    w8(reg::kVtor + 1, 0x01);
    note(R(reg::kVtor));
    w8(reg::kScr, 0x10);
    note(R(reg::kScr));
    w8(reg::kCcr, 0x10);
    note(R(reg::kCcr));
    w16(reg::kShcsr + 2, 0x1);
    note(R(reg::kShcsr));
    w8(reg::kCpacr + 2, 0xF0);
    note(R(reg::kCpacr));
    w16(reg::kAircr + 2, 0x05FA);
    w16(reg::kAircr, 0x0500);
    note(R(reg::kAircr));
    w8(0xE000EF3F, 0x03);  // FPDSCR
    note(R(0xE000EF3C));

    // CFSR byte by byte: UFSR.UNDEFINSTR and BFSR's PRECISERR and BFARVALID, then each cleared.
    asm volatile("udf #0");
    const uint32_t nothing = R(0x30000000);
    asm volatile("" ::"r"(nothing));
    note(R(reg::kCfsr));
    w8(reg::kCfsr + 1, 0x82);
    note(R(reg::kCfsr));
    w16(reg::kCfsr + 2, 0x0001);
    note(R(reg::kCfsr));
}
