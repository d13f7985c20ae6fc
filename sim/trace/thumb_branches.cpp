/*
 * Decodes Thumb instructions just far enough to find calls, conditional branches and IT blocks,
 * and lists the conditional ones of an image. conditional_sites() walks the line table's ranges
 * within each segment and steps by the length decode() reports. condition_holds() stands apart and
 * evaluates a condition code against given flags.
 */
#include "sim/trace/thumb_branches.h"

#include <algorithm>
#include <bit>

#include "sim/elf/elf_image.h"
#include "sim/elf/line_table.h"

namespace brindle::sim::thumb {
namespace {

uint16_t halfword(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int32_t sign_extend(uint32_t value, unsigned bits) {
    // Flipping the sign bit and subtracting it again extends the sign: for 9 bits, 0x1FC becomes
    // 0xFC, and less 0x100 that is -4.
    const uint32_t m = 1u << (bits - 1);
    return static_cast<int32_t>((value ^ m) - m);
}

}  // namespace

Decoded decode(uint32_t addr, const uint8_t* code, size_t avail) {
    Decoded d;
    // Too few bytes still yield kind Other with a nonzero length, so a scan moves on.
    if (avail < 2) return d;
    const uint16_t hw = halfword(code);
    d.len = length(hw);
    if (d.len == 4) {
        if (avail < 4) return d;
        const uint16_t hw2 = halfword(code + 2);
        if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) {
            d.kind = Kind::Call;  // BL
        } else if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x8000 && ((hw >> 6) & 0xF) < 14) {
            // B<cond>.W: offset S:J2:J1:imm6:imm11:0
            const uint32_t s = (hw >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
            const uint32_t imm = (s << 20) | (j2 << 19) | (j1 << 18) | ((hw & 0x3Fu) << 12) | ((hw2 & 0x7FFu) << 1);
            d.kind = Kind::CondBranch;
            // Values 14 and 15 in this field encode other instructions, which the test above
            // excludes.
            d.cond = (hw >> 6) & 0xF;
            d.target = addr + 4 + static_cast<uint32_t>(sign_extend(imm, 21));
        }
        return d;
    }
    if ((hw & 0xFF87) == 0x4780) {
        d.kind = Kind::Call;  // BLX register
    } else if ((hw & 0xF000) == 0xD000 && ((hw >> 8) & 0xF) < 14) {
        d.kind = Kind::CondBranch;
        d.cond = (hw >> 8) & 0xF;
        // Offsets count from the instruction's address plus 4. 0xD0FE at 0x100 has offset -4 and
        // so branches to itself.
        d.target = addr + 4 + static_cast<uint32_t>(sign_extend((hw & 0xFFu) << 1, 9));
    } else if ((hw & 0xF500) == 0xB100) {
        d.kind = Kind::CondBranch;  // CBZ, CBNZ: forward by i:imm5:0
        d.target = addr + 4 + ((((hw >> 9) & 1u) << 6) | (((hw >> 3) & 0x1Fu) << 1));
    } else if ((hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0) {
        d.kind = Kind::It;
        d.cond = (hw >> 4) & 0xF;
        uint32_t off = 2;
        // The lowest set bit of the mask ends the block: 0b1000 governs one instruction, 0b0100
        // two, 0b0001 four. With a 2-byte and a 4-byte instruction after an IT at 0x200, off goes
        // 2, 4, 8 and the span ends at 0x208.
        for (unsigned n = 4 - static_cast<unsigned>(std::countr_zero(hw & 0xFu)); n > 0 && off + 2 <= avail; --n)
            off += length(halfword(code + off));
        d.span_end = addr + off;
    }
    return d;
}

bool condition_holds(unsigned cond, uint32_t apsr) {
    const bool n = apsr >> 31 & 1, z = apsr >> 30 & 1, c = apsr >> 29 & 1, v = apsr >> 28 & 1;
    bool r = true;
    // Codes come in pairs: the upper bits choose the test and the lowest bit inverts it, so 0 is Z
    // set and 1 is Z clear. The default case returns before the inversion, so code 15 holds as
    // well.
    switch (cond >> 1) {
        case 0: r = z; break;
        case 1: r = c; break;
        case 2: r = n; break;
        case 3: r = v; break;
        case 4: r = c && !z; break;
        case 5: r = n == v; break;
        case 6: r = !z && n == v; break;
        default: return true;  // AL
    }
    return (cond & 1) ? !r : r;
}

std::vector<ConditionalSite> conditional_sites(const ElfImage& image, const LineTable& lines) {
    std::vector<ConditionalSite> sites;
    for (const Segment& s : image.segments()) {
        const uint32_t base = s.load_addr;
        const uint32_t end = base + static_cast<uint32_t>(s.bytes.size());
        for (const LineRange& r : lines.ranges()) {
            if (r.begin < base || r.begin >= end) continue;
            for (uint32_t a = r.begin; a < r.end && a + 2 <= end;) {
                // Passes the rest of the segment, not of the line, because an IT block may run on
                // into the next line's code.
                const Decoded d = decode(a, s.bytes.data() + (a - base), end - a);
                if (d.kind == Kind::CondBranch || d.kind == Kind::It) sites.push_back({a, d.kind, d.cond, d.span_end});
                a += d.len;
            }
        }
    }
    std::sort(sites.begin(), sites.end(),
              [](const ConditionalSite& x, const ConditionalSite& y) { return x.addr < y.addr; });
    // Ranges that overlap can yield the same address twice; unique() drops only neighbours, so the
    // sort must come first.
    sites.erase(std::unique(sites.begin(), sites.end(),
                            [](const ConditionalSite& x, const ConditionalSite& y) { return x.addr == y.addr; }),
                sites.end());
    return sites;
}

}  // namespace brindle::sim::thumb
