#pragma once
// The Thumb-2 instructions that decide where code goes next, decoded from their bytes: calls
// (BL, BLX register), conditional branches (B<cond>, CBZ, CBNZ) and IT, which makes up to four
// following instructions conditional. Pure functions; coverage and profiles are built on them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brindle::sim {

class ElfImage;
class LineTable;

namespace thumb {

// 0b11101, 0b11110 and 0b11111 in the top five bits start a 32-bit instruction.
inline unsigned length(uint16_t first_halfword) { return (first_halfword >> 11) >= 0x1D ? 4 : 2; }

enum class Kind { Other, Call, CondBranch, It };

struct Decoded {
    Kind kind = Kind::Other;
    unsigned len = 2;
    uint32_t target = 0;    // CondBranch: the destination when taken
    unsigned cond = 14;     // CondBranch (B<cond>) and It: the condition code; CBZ/CBNZ have none
    uint32_t span_end = 0;  // It: the end of the instructions it governs
};

// Decodes the instruction at addr; code holds the bytes from addr on (avail of them).
Decoded decode(uint32_t addr, const uint8_t* code, size_t avail);

// Whether condition code cond (0 EQ ... 14 AL) holds for the flags in apsr (N, Z, C, V in bits 31-28).
bool condition_holds(unsigned cond, uint32_t apsr);

// A conditional branch or IT instruction of the image.
struct ConditionalSite {
    uint32_t addr;
    Kind kind;
    unsigned cond;
    uint32_t span_end;
};

// Every conditional branch and IT instruction in the code the line table describes. Decoding
// starts afresh at each line's first instruction, so data inside a function (literal pools, branch
// tables) cannot put it out of step for long; a site found in data is never executed.
std::vector<ConditionalSite> conditional_sites(const ElfImage& image, const LineTable& lines);

}  // namespace thumb
}  // namespace brindle::sim
