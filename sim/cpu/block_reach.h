#pragma once
// What the instructions of a translated block reach, worked out before they run from the
// registers as the block starts: which registers hold values known without running anything
// (immediates, copies, words loaded from read-only memory), whether a single load or store
// reaches memory rather than a peripheral register, and whether a polling loop's registers at
// one of its instructions are those its turn started with. The board serves an event due inside
// a block ahead of it when nothing before the event's instruction could see the difference.
#include <array>
#include <cstdint>
#include <optional>

#include "sim/cpu/core.h"
#include "sim/cpu/cycle_model.h"
#include "sim/cpu/exception_unit.h"
#include "sim/cpu/thumb_access.h"

namespace brindle::sim {

// An instruction that moves data to or from memory (and may so reach a peripheral register).
bool moves_data(const cycles::Insn& in);

// A polling loop at its fixed point ends each turn with the registers it started with. At the
// instruction at `at` inside a turn they are those, as long as no register (flags included)
// written before that instruction is written again from it on.
bool loop_state_known_at(const cycles::Block& b, uint32_t at);

// The registers along a block, instruction by instruction, where known without running it.
class KnownRegisters {
public:
    KnownRegisters(const Core& core, MemoryMap memory) : core_(core), memory_(std::move(memory)) {}

    // The block starts (again): every register is what the core holds now.
    void restart();
    // The single load or store reaches flash, RAM or the ROM, at an address known from the
    // registers (never a peripheral register).
    bool reaches_memory(const cycles::Insn& in);
    // What the instruction leaves in the registers it writes.
    void follow(const cycles::Insn& in, const cycles::Effects& e);

private:
    std::optional<thumb::DataAccess> access_of(const cycles::Insn& in);
    const Core& core_;
    MemoryMap memory_;
    bool read_ = false;        // r_ holds the registers at the block's start
    uint16_t known_ = 0xFFFF;  // which of r_ hold what the registers will hold
    std::array<uint32_t, 16> r_{};
};

}  // namespace brindle::sim
