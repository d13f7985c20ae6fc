#include "bench/stack_depth.h"

#include <algorithm>
#include <fmt/format.h>
#include <set>
#include <stdexcept>

#include "bench/boot.h"
#include "sim/cpu/armv7m.h"

namespace brindle::bench {

StackDepth measure_worst_stack(const std::string& elf) {
    auto b = boot_firmware(elf);
    const uint32_t stack_top = b->stack_range().top;
    // The UART never fills, so the character output's wait runs once per character: every distinct
    // point of the report shows up once, instead of thousands of times at the same depth.
    b->uart(0).set_fifo_depth(kDeepFifo);
    b->set_exact(true);
    const uint32_t flags = b->image().address_of("g_bFlags");

    // The report loop's poll: whatever thread mode runs while no edge comes.
    std::set<uint32_t> poll;
    b->on_instruction([&](uint32_t addr) {
        if (b->reg(UC_ARM_REG_IPSR) == 0) poll.insert(addr);
    });
    b->run_for(256);
    if (poll.empty() || poll.size() > 16)
        throw std::runtime_error(
            fmt::format("{}: no steady poll loop after bring-up ({} addresses)", elf, poll.size()));

    StackDepth out;
    bool in_report = false;
    uint64_t index = 0;     // instruction of the current report
    uint64_t target = 0;    // the instruction of this report that gets the capture
    uint64_t last_len = 0;  // instructions of the last whole report
    bool done = false;
    bool trigger_pending = false;
    uint32_t thread_low = stack_top;
    // Where the latest capture was taken: the interrupted instruction, the thread's stack pointer and
    // the frame the core pushed, all read back from the frame itself.
    uint32_t taken_pc = 0, taken_sp = 0, taken_frame = 0;
    uint32_t worst_low = 0xFFFFFFFF;
    uint32_t thread_low_at = 0;

    auto edge_now = [&] {
        b->schedule_pin_edge(b->now(), true);
        b->schedule_pin_edge(b->now() + 2, false);
    };
    b->on_exception([&](uint64_t, unsigned exc, bool enter) {
        if (exc != kCaptureException) return;
        if (enter) {
            // The frame is 8 words, or 26 with the floating-point context (EXC_RETURN bit 4 clear),
            // plus a pad word when the thread's stack pointer was not 8-aligned (stacked xPSR bit 9).
            namespace v7m = sim::armv7m;
            const uint32_t frame_sp = b->reg(UC_ARM_REG_SP);
            const uint32_t frame = (b->reg(UC_ARM_REG_LR) & v7m::exc_return::kFrameBasic) ? v7m::frame::kBasicBytes
                                                                                          : v7m::frame::kExtendedBytes;
            const uint32_t pad = (b->read32(frame_sp + 4 * v7m::frame::kXpsr) & v7m::xpsr::kFrameAlign) ? 4 : 0;
            taken_pc = b->read32(frame_sp + 4 * v7m::frame::kPc);
            taken_frame = frame + pad;
            taken_sp = frame_sp + taken_frame;
            return;
        }
        const uint32_t low = b->stack_low_water();
        if (low < worst_low) {
            worst_low = low;
            out.worst_at = b->image().describe(taken_pc);
            out.thread_at_worst = stack_top - taken_sp;
            out.frame_bytes = taken_frame;
        }
    });
    b->on_instruction([&](uint32_t addr) {
        if (done || b->reg(UC_ARM_REG_IPSR) != 0) return;
        if (poll.count(addr)) {
            if (in_report) {
                in_report = false;
                last_len = index;
                if (++target >= last_len) done = true;
            }
            // An edge taken before the loop took the flag leaves no report to follow: start one.
            if (!done && !trigger_pending && b->read8(flags) == 0) {
                edge_now();
                trigger_pending = true;
            }
            return;
        }
        if (!in_report) {
            in_report = true;
            trigger_pending = false;
            index = 0;
        }
        const uint32_t sp = b->reg(UC_ARM_REG_SP);
        if (sp < thread_low) {
            thread_low = sp;
            thread_low_at = addr;
        }
        if (index == target) {
            // Taken after this instruction, before the next: the frame lands on the stack as it is then.
            edge_now();
            ++out.injected;
        }
        ++index;
    });

    b->track_stack(true);
    // As many reports as a report has instructions (about a thousand); the limit is far beyond that.
    for (uint64_t spent = 0; !done && spent < 400'000'000; spent += 100'000) {
        b->run_for(100'000);
        if (b->parked() != sim::Parked::No)
            throw std::runtime_error(fmt::format("{}: the core stopped in {}", elf, sim::to_string(b->parked())));
    }
    b->on_instruction({});
    b->on_exception({});
    if (!done) throw std::runtime_error(fmt::format("{}: the report sweep did not finish", elf));
    const uint32_t low = std::min(b->stack_low_water(), worst_low);
    out.worst_bytes = stack_top - low;
    out.stack_bytes = stack_top - b->stack_range().low;
    out.thread_bytes = stack_top - thread_low;
    out.thread_deepest_at = b->image().describe(thread_low_at);
    out.report_insns = last_len;
    return out;
}

}  // namespace brindle::bench
