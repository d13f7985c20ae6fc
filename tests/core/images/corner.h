#pragma once
// What every corner image shares: the core's registers it pokes, the log, and one-instruction
// helpers. A corner defines `corner()` (run in thread mode after reset) and the handlers it needs;
// the rest of the vector table goes to the standard handlers of the start-up code.
#include <stdint.h>

namespace reg {
constexpr uint32_t kSystCsr = 0xE000E010, kSystRvr = 0xE000E014, kSystCvr = 0xE000E018, kSystCalib = 0xE000E01C;
constexpr uint32_t kIser = 0xE000E100, kIcer = 0xE000E180, kIspr = 0xE000E200, kIcpr = 0xE000E280, kIabr = 0xE000E300,
                   kIpr = 0xE000E400;
constexpr uint32_t kIcsr = 0xE000ED04, kVtor = 0xE000ED08, kAircr = 0xE000ED0C, kScr = 0xE000ED10, kCcr = 0xE000ED14,
                   kShpr1 = 0xE000ED18, kShpr2 = 0xE000ED1C, kShpr3 = 0xE000ED20, kShcsr = 0xE000ED24,
                   kCfsr = 0xE000ED28, kHfsr = 0xE000ED2C, kMmfar = 0xE000ED34, kBfar = 0xE000ED38, kCpacr = 0xE000ED88,
                   kStir = 0xE000EF00, kFpccr = 0xE000EF34, kFpcar = 0xE000EF38;
}  // namespace reg

inline volatile uint32_t& R(uint32_t a) { return *reinterpret_cast<volatile uint32_t*>(a); }
inline volatile uint8_t& R8(uint32_t a) { return *reinterpret_cast<volatile uint8_t*>(a); }

extern "C" {
void note(uint32_t v);
[[noreturn]] void done();
void corner();
extern uint32_t corner_log[128];
extern uint32_t boot_count;
}

inline uint32_t ipsr() {
    uint32_t v;
    asm volatile("mrs %0, ipsr" : "=r"(v));
    return v;
}
inline uint32_t control() {
    uint32_t v;
    asm volatile("mrs %0, control" : "=r"(v));
    return v;
}
inline uint32_t primask() {
    uint32_t v;
    asm volatile("mrs %0, primask" : "=r"(v));
    return v;
}
inline uint32_t faultmask() {
    uint32_t v;
    asm volatile("mrs %0, faultmask" : "=r"(v));
    return v;
}
inline uint32_t basepri() {
    uint32_t v;
    asm volatile("mrs %0, basepri" : "=r"(v));
    return v;
}
inline void isb() { asm volatile("isb" ::: "memory"); }
inline void dsb() { asm volatile("dsb" ::: "memory"); }
inline void enable_irq(unsigned n) { R(reg::kIser + 4 * (n / 32)) = 1u << (n % 32); }
inline void pend_irq(unsigned n) { R(reg::kIspr + 4 * (n / 32)) = 1u << (n % 32); }
inline void set_prio(unsigned n, uint8_t p) { R8(reg::kIpr + n) = p; }

// Entry and exit marks a handler logs: 0xE0000000 | exception number, 0xEF000000 | number.
inline void mark_entry() { note(0xE0000000u | ipsr()); }
inline void mark_exit() { note(0xEF000000u | ipsr()); }

// The frame an exception pushed, from the handler's EXC_RETURN.
inline uint32_t* frame_of(uint32_t exc_return) {
    uint32_t sp;
    if (exc_return & 4)
        asm volatile("mrs %0, psp" : "=r"(sp));
    else
        asm volatile("mrs %0, msp" : "=r"(sp));
    return reinterpret_cast<uint32_t*>(sp);
}

// A handler that gets the frame it was entered with and its EXC_RETURN: defines `name` (the
// vector) calling `void body(uint32_t* frame, uint32_t exc_return)`.
#define HANDLER_WITH_FRAME(name, body)                                     \
    extern "C" void body(uint32_t* frame, uint32_t exc_return);            \
    extern "C" __attribute__((naked)) void name() {                        \
        asm volatile(                                                      \
            "tst lr, #4\n ite eq\n mrseq r0, msp\n mrsne r0, psp\n"        \
            "mov r1, lr\n push {r1, lr}\n bl " #body "\n pop {r1, pc}\n"); \
    }
