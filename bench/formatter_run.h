#pragma once
// One call of a printf-style routine of an image, measured: the instructions it runs (its own and the
// ROM's character output), the stack it takes, and the text it hands to the UART.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "bench/insn_counter.h"

namespace brindle::bench {

// A value passed to the formatter: a 32-bit word, or a string placed in RAM and passed by address.
using FormatArg = std::variant<uint32_t, std::string>;

struct FormatCase {
    std::string label;
    std::string format;
    std::vector<FormatArg> args;
    std::string expected;  // the characters that must reach the UART
};

// How deep below the entry stack pointer the stack was while a routine ran.
struct RoutineDepth {
    std::string routine;
    uint32_t depth = 0;
};

struct FormatRun {
    InsnCount insns;
    // Of those, the hand-off of characters to the UART: the console's raw writer and the ROM's
    // character output, which both sides share.
    InsnCount handoff;                 // (its cycles: those of its instructions)
    uint32_t stack_bytes = 0;          // deepest stack below the routine's entry stack pointer
    std::vector<RoutineDepth> depths;  // per routine of the image, shallowest first
    std::string text;                  // characters handed to the ROM's character output
};

// Boots the image to its bound console, makes the transmit FIFO deep enough never to fill, then calls
// `routine` once with the case's format and values. Throws when the output is not the expected text.
FormatRun run_formatter(const std::string& elf, const std::string& routine, const FormatCase& c);

}  // namespace brindle::bench
