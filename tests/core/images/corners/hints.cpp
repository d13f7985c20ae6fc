// WFE and SEV are hints. WFE with the event register set clears it and goes on; with it clear,
// the core sleeps until a wake-up event: here SysTick's exception, which preempts. The event
// register is set by SEV, by exception entry and return (so the WFE after a handler has run goes
// straight on), and, with SCR.SEVONPEND, by an exception becoming pending even when it cannot be
// taken (a disabled interrupt line, or one masked by PRIMASK, which wakes a sleeping WFE). YIELD
// does nothing on a single core. Nothing faults.
#include "corner.h"

static volatile uint32_t ticks = 0;
extern "C" void SysTick_Handler() { ticks = ticks + 1; }
extern "C" void SVC_Handler() {}

static inline void wfe() { asm volatile("wfe" ::: "memory"); }
static inline void sev() { asm volatile("sev" ::: "memory"); }

// The ticks a WFE slept through.
static uint32_t slept(void (*before)() = nullptr) {
    const uint32_t t = ticks;
    if (before) before();
    wfe();
    return ticks - t;
}

// Leaves the event register clear (SEV sets it, the WFE consumes it).
static void clear_event() {
    sev();
    wfe();
}

void corner() {
    clear_event();
    sev();
    note(slept());  // 0: SEV set it
    R(reg::kSystRvr) = 0x7FF;
    R(reg::kSystCvr) = 0;
    R(reg::kSystCsr) = 7;
    clear_event();
    note(slept());  // 1: slept until the tick
    note(slept());  // 0: the tick's entry and return set the register
    clear_event();
    asm volatile("svc #0" ::: "memory");
    note(slept());  // 0: the SVC's entry and return set it
    clear_event();
    note(slept());           // 1
    R(reg::kScr) = 1u << 4;  // SEVONPEND
    clear_event();
    note(slept([] { pend_irq(3); }));  // 0: interrupt 3 (disabled) became pending
    R(reg::kIcpr) = 1u << 3;
    R(reg::kScr) = 0;
    clear_event();
    note(slept([] { pend_irq(3); }));  // 1: without SEVONPEND the pend is no event
    R(reg::kIcpr) = 1u << 3;
    // With SEVONPEND, a WFE asleep with interrupts masked wakes when the tick becomes pending,
    // which is then taken when PRIMASK is cleared.
    R(reg::kScr) = 1u << 4;
    asm volatile("cpsid i" ::: "memory");
    clear_event();
    note(slept());                    // 0: woken by the pend, not by the tick's handler
    note((R(reg::kIcsr) >> 26) & 1);  // PENDSTSET
    asm volatile("cpsie i\n isb" ::: "memory");
    note(ticks);  // the tick was taken
    R(reg::kScr) = 0;
    R(reg::kSystCsr) = 0;
    asm volatile("yield" ::: "memory");
    // The same hints made conditional by an IT block.
    sev();
    asm volatile("cmp r0, r0\n it eq\n wfeeq\n cmp r0, r0\n it eq\n yieldeq" ::: "r0", "cc", "memory");
    note(0xD1);
}
