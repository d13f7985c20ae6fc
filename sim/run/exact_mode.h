#pragma once
// Exact mode: board time advances instruction by instruction, from a code hook on all code, so a
// run can end, and an event be delivered, at any instruction boundary. What it keeps: whether it
// is on, the hooks, the stop it has asked the emulator for, and the last instructions it let run
// (the emulator runs the instructions of an IT block whose condition fails without a hook, and
// takes no stop inside an IT block: a stop asked for there is put off to the block's end).
#include <array>
#include <cstdint>
#include <functional>

#include "sim/cpu/core.h"

namespace brindle::sim {

class ExactMode {
public:
    explicit ExactMode(const Core& core) : core_(core) {}

    bool on() const { return on_; }
    // Hooks every instruction of flash and the ROM with fn (on), or takes the hooks away; code
    // translated from now on sees the change.
    void set(bool on, Core& core, const Core::CodeHook& fn);

    // The stop asked for: whether there is one, whether the instruction it was asked at is
    // already charged, and that instruction.
    struct Stop {
        bool requested = false;
        bool counted = false;
        uint32_t addr = 0;
    };
    Stop stop;

    // An instruction runs.
    void ran(uint32_t addr) { recent_[next_++ % recent_.size()] = addr; }
    // The instruction at addr is governed by an IT instruction among the last that ran.
    bool inside_it_block(uint32_t addr) const;

    std::function<void(uint32_t addr)> on_insn;  // told before each instruction

private:
    const Core& core_;
    bool on_ = false;
    Core::Hook flash_hook_, rom_hook_;
    std::array<uint32_t, 4> recent_{};  // the last instructions exact mode let run
    unsigned next_ = 0;
};

}  // namespace brindle::sim
