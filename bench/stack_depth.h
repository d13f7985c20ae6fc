#pragma once
// The deepest the one main stack goes: thread mode at its deepest point with the capture interrupt
// taken right there.
#include <cstdint>
#include <string>

namespace brindle::bench {

struct StackDepth {
    uint32_t worst_bytes = 0;       // below the stack top, thread and handler together
    uint32_t thread_bytes = 0;      // thread mode alone, at its deepest point in a report
    std::string worst_at;           // the thread instruction the worst capture interrupted
    uint32_t thread_at_worst = 0;   // thread mode's depth there
    uint32_t frame_bytes = 0;       // the exception frame the core pushed there (with any alignment pad)
    std::string thread_deepest_at;  // where thread mode alone is deepest
    uint64_t report_insns = 0;      // instructions of one report (thread mode), each given a capture
    uint64_t injected = 0;          // captures injected
    uint32_t stack_bytes = 0;       // the stack block's size, from the image
};

// Runs reports back to back in exact mode; report k gets a capture at its k-th instruction, until every
// instruction of a report has had one. The stack watermark over the whole run is the worst depth.
StackDepth measure_worst_stack(const std::string& elf);

}  // namespace brindle::bench
