#pragma once
// The real image on the virtual board, prepared once per fuzzing process and reused for every input:
// started up to the first instruction of main (so RAM is laid out as the image expects), with
// libFuzzer's coverage taken from the image's own basic blocks, and a call into the image that
// checks what a well-behaved routine leaves: its caller's registers, stack pointer and memory.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board.h"

namespace brindle::fuzz {

// What one call into the image did.
struct CallResult {
    uint32_t r0 = 0;
    std::string fault;  // empty when the routine returned cleanly
};

class BootedBoard {
public:
    // Loads the image named by $BRINDLE_ELF (or the build's own), boots it to main. Throws when it
    // does not get there. With $BRINDLE_FUZZ_BLOCKS set, the image's basic blocks run from then on
    // are written to that file when the board goes ("address size" a line, decimal), so what a
    // corpus reaches in the image can be measured.
    BootedBoard();
    ~BootedBoard();
    BootedBoard(const BootedBoard&) = delete;
    BootedBoard& operator=(const BootedBoard&) = delete;

    sim::Board& board() { return board_; }
    uint32_t sym(std::string_view name) const { return board_.image().address_of(name); }

    // Calls a routine with its 32-bit arguments (beyond four on the stack), with the callee-saved
    // registers r4-r11 loaded with markers. It must return within max_cycles, with r4-r11 and the
    // stack pointer as they were, having written no RAM but its own stack below the call's stack
    // pointer, or the variable named by may_write (4 bytes) when one is given. The core is put back as
    // it was, so calls do not pile up.
    CallResult call(std::string_view symbol, const std::vector<uint32_t>& args, uint64_t max_cycles,
                    std::string_view may_write = {});

private:
    void on_block(uint32_t addr);

    sim::Board board_;
    sim::Core::Hook coverage_;
    sim::Probes::Probe ram_writes_;
    std::vector<uint32_t> stray_writes_;
    uint32_t call_sp_ = 0;
    uint32_t may_write_ = 0;
    uint32_t prev_block_ = 0;
    std::string blocks_file_;
    std::set<std::pair<uint32_t, uint32_t>> blocks_;
};

}  // namespace brindle::fuzz
