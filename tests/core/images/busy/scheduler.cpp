// A busy image: a small preemptive scheduler and three tasks, using only the core's system control
// space, so the same image runs on the board and on QEMU's Cortex-M4 machine.
//   - SVC starts the first task on the process stack;
//   - SysTick ticks at 1 kHz (16 MHz core clock) and asks for a switch each tick (round robin);
//   - PendSV switches: r4-r11 and EXC_RETURN on the task's stack, s16-s31 too when the task has an
//     FP context (its frame is the extended one, lazily stacked: the first FP instruction here
//     writes s0-s15 into the frame the core reserved);
//   - two tasks keep floating-point values in flight across every preemption;
//   - a software-pended interrupt (set pending through the NVIC) hands the consumer a value and
//     wakes it, through a counting semaphore;
//   - shared state is changed inside BASEPRI critical sections.
// Built without floating-point contraction: a fused multiply-add is written as one.
// Only what does not depend on when the ticks fall is logged (the tasks' results, the values the
// consumer saw, in order): the board and QEMU count time differently. Ticks and switches are left
// in busy_ticks / busy_switches for whoever wants to see them.
#include "corner.h"

namespace {

constexpr uint32_t kIcsrPendSvSet = 1u << 28;
constexpr uint32_t kSystEnableTickCore = 0x7;  // enable, interrupt, core clock
constexpr uint32_t kTickReload = 16000 - 1;    // 1 ms at 16 MHz
constexpr uint8_t kMaskAll = 0x80;             // BASEPRI that masks the interrupt, SysTick and PendSV
constexpr uint8_t kIrqPriority = 0x80, kSysTickPriority = 0xC0, kPendSvPriority = 0xE0;
constexpr unsigned kWakeIrq = 0;
constexpr uint32_t kThreadPspBasic = 0xFFFFFFFD;  // EXC_RETURN: thread mode, process stack, basic frame
constexpr uint32_t kInitialXpsr = 1u << 24;       // Thumb

#ifndef BUSY_ITERATIONS
#define BUSY_ITERATIONS 60000
#endif
constexpr unsigned kIterations = BUSY_ITERATIONS;
constexpr unsigned kProduceEvery = 256;  // the FP task hands a value over every so many iterations

enum Task : unsigned { kProducer, kMixer, kConsumer, kTasks };

struct Tcb {
    uint32_t sp;
    volatile bool ready;
};
Tcb tcb[kTasks];
volatile unsigned current;

uint32_t stacks[kTasks][512] __attribute__((aligned(8)));

// What the tasks share (changed only inside critical sections or by one writer).
volatile uint32_t shared_sum;
volatile uint32_t ring[16];
volatile uint32_t ring_head, ring_tail;
volatile uint32_t sem;
volatile uint32_t finished;
// Each task's results, logged in this order by the last task to end.
enum Result : unsigned { kX, kY, kA, kB, kC, kSeen, kCrc, kResults };
volatile uint32_t results[kResults];

inline void set_basepri(uint32_t v) { asm volatile("msr basepri, %0" ::"r"(v) : "memory"); }
struct Critical {
    uint32_t saved = basepri();
    Critical() { set_basepri(kMaskAll); }
    ~Critical() { set_basepri(saved); }
};
inline void request_switch() { R(reg::kIcsr) = kIcsrPendSvSet; }

uint32_t bits(float f) {
    uint32_t u;
    __builtin_memcpy(&u, &f, 4);
    return u;
}

// A task that ends stays off the ready list; the last one to end logs the results and stops.
[[noreturn]] void finish(unsigned self);

void producer() {
    float x = 1.0f, y = 0.5f;
    for (unsigned i = 1; i <= kIterations; ++i) {
        x = __builtin_fmaf(x, 0.999f, 0.125f);  // fused: one rounding
        y = y + x * 0.0625f;
        if (y > 64.0f) y -= 63.0f;
        if (i % kProduceEvery == 0) {
            {
                Critical c;
                ring[ring_head % 16] = bits(x) ^ i;
                ring_head = ring_head + 1;
                shared_sum = shared_sum + (bits(y) >> 8);
            }
            pend_irq(kWakeIrq);  // the handler wakes the consumer
        }
    }
    results[kX] = bits(x);
    results[kY] = bits(y);
    finish(kProducer);
}

void mixer() {
    float a = 3.0f, b = -1.5f, c = 0.0f;
    for (unsigned i = 1; i <= kIterations; ++i) {
        a = a * 0.5f + b;
        b = __builtin_fmaf(b, -0.75f, 1.0f);
        c = c + a * b;  // rounded twice (the image is built without contraction)
        if (c > 1000.0f || c < -1000.0f) c *= 0.001f;
        if (i % 1024 == 0) {
            Critical cs;
            shared_sum = shared_sum + (bits(c) & 0xFFFF);
        }
    }
    results[kA] = bits(a);
    results[kB] = bits(b);
    results[kC] = bits(c);
    finish(kMixer);
}

void consumer() {
    uint32_t seen = 0, crc = 0xFFFFFFFF;
    const uint32_t expected = kIterations / kProduceEvery;
    while (seen < expected) {
        uint32_t v;
        {
            Critical c;
            if (sem == 0) {
                // Nothing to take: off the ready list until the interrupt puts a value in. The
                // switch happens as the critical section ends.
                tcb[kConsumer].ready = false;
                request_switch();
                continue;
            }
            sem = sem - 1;
            v = ring[ring_tail % 16];
            ring_tail = ring_tail + 1;
        }
        ++seen;
        for (int k = 0; k < 32; ++k) {
            const uint32_t bit = (crc ^ (v >> (k & 31))) & 1;
            crc = (crc >> 1) ^ (bit ? 0xEDB88320u : 0);
        }
    }
    results[kSeen] = seen;
    results[kCrc] = crc;
    finish(kConsumer);
}

void finish(unsigned self) {
    bool last;
    {
        Critical c;
        tcb[self].ready = false;
        finished = finished + 1;
        last = finished == kTasks;
    }
    if (last) {
        set_basepri(kMaskAll);
        for (unsigned r = 0; r < kResults; ++r) note(results[r]);
        note(shared_sum);
        done();
    }
    request_switch();
    for (;;) {}
}

uint32_t initial_sp(unsigned t, void (*entry)()) {
    // The frame an exception return pops (r0-r3, r12, lr, pc, xPSR), below it what PendSV pops
    // (r4-r11, EXC_RETURN).
    uint32_t* sp = &stacks[t][512];
    *--sp = kInitialXpsr;
    *--sp = reinterpret_cast<uint32_t>(entry) | 1u;
    *--sp = 0;                              // lr: a task never returns
    for (int r = 0; r < 5; ++r) *--sp = 0;  // r12, r3-r0
    *--sp = kThreadPspBasic;
    for (int r = 0; r < 8; ++r) *--sp = 0;  // r11-r4
    return reinterpret_cast<uint32_t>(sp);
}

}  // namespace

extern "C" {
volatile uint32_t busy_ticks;
volatile uint32_t busy_switches;

// The next task to run: the consumer when it is ready, else the other ready task in turn.
uint32_t schedule(uint32_t sp) {
    tcb[current].sp = sp;
    busy_switches = busy_switches + 1;
    if (tcb[kConsumer].ready) {
        current = kConsumer;
    } else {
        for (unsigned k = 1; k <= kTasks; ++k) {
            const unsigned n = (current + k) % kTasks;
            if (tcb[n].ready) {
                current = n;
                break;
            }
        }
    }
    return tcb[current].sp;
}

void SysTick_Handler() {
    busy_ticks = busy_ticks + 1;
    request_switch();
}

void IRQ0_Handler() {
    sem = sem + 1;
    tcb[kConsumer].ready = true;
    request_switch();
}

__attribute__((naked)) void PendSV_Handler() {
    asm volatile(
        "mrs r0, psp\n"
        "tst lr, #0x10\n"
        "it eq\n"
        "vstmdbeq r0!, {s16-s31}\n"  // an FP context: the callee-saved FP registers too
        "stmdb r0!, {r4-r11, lr}\n"
        "bl schedule\n"
        "ldmia r0!, {r4-r11, lr}\n"
        "tst lr, #0x10\n"
        "it eq\n"
        "vldmiaeq r0!, {s16-s31}\n"
        "msr psp, r0\n"
        "bx lr\n");
}

__attribute__((naked)) void SVC_Handler() {
    asm volatile(
        "ldr r0, =first_task_sp\n"
        "ldr r0, [r0]\n"
        "ldmia r0!, {r4-r11, lr}\n"
        "msr psp, r0\n"
        "bx lr\n"
        ".pool\n");
}

uint32_t first_task_sp;
}

void corner() {
    R(reg::kCpacr) = 0xFu << 20;  // CP10 and CP11: full access
    dsb();
    isb();
    tcb[kProducer] = {initial_sp(kProducer, producer), true};
    tcb[kMixer] = {initial_sp(kMixer, mixer), true};
    tcb[kConsumer] = {initial_sp(kConsumer, consumer), true};
    current = kProducer;
    // The first task's context is popped by SVC as PendSV would pop it.
    first_task_sp = tcb[kProducer].sp + 0;
    tcb[kProducer].sp = 0;
    set_prio(kWakeIrq, kIrqPriority);
    enable_irq(kWakeIrq);
    R(reg::kShpr3) = (uint32_t{kSysTickPriority} << 24) | (uint32_t{kPendSvPriority} << 16);
    R(reg::kSystRvr) = kTickReload;
    R(reg::kSystCvr) = 0;
    R(reg::kSystCsr) = kSystEnableTickCore;
    asm volatile("svc #0" ::: "memory");
    for (;;) {}
}
