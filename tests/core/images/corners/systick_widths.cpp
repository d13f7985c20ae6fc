// SysTick's registers at other widths than the word, which the architecture leaves unpredictable:
// the board reads zero and ignores the write; QEMU's Cortex-M4 raises a BusFault. Logged: what a
// byte read gives, then the reload value after a byte and a halfword write, each followed by the
// number of faults it raised.
#include "corner.h"

static volatile uint32_t faults = 0;
HANDLER_WITH_FRAME(HardFault_Handler, skip_body)
extern "C" void skip_body(uint32_t* frame, uint32_t) {
    ++faults;
    R(reg::kCfsr) = R(reg::kCfsr);
    R(reg::kHfsr) = R(reg::kHfsr);
    const uint16_t hw = *reinterpret_cast<uint16_t*>(frame[6]);
    frame[6] += (hw >> 11) >= 0x1D ? 4 : 2;
}

static void faults_since() {
    note(faults);
    faults = 0;
}

void corner() {
    R(reg::kSystRvr) = 0x123456;
    uint32_t v = 0x77;
    asm volatile("ldrb %0, [%1, #1]" : "+r"(v) : "r"(reg::kSystRvr) : "memory");
    note(v);
    faults_since();
    *reinterpret_cast<volatile uint8_t*>(reg::kSystRvr + 1) = 0xAA;
    note(R(reg::kSystRvr));
    faults_since();
    *reinterpret_cast<volatile uint16_t*>(reg::kSystRvr + 2) = 0x11;
    note(R(reg::kSystRvr));
    faults_since();
}
