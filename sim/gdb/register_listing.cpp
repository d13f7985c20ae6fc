/*
 * Builds the text of the register listings from the board's blocks. Both listings put the same
 * notes beside a block and end with the unmodelled accesses the image has made: anywhere in the
 * address space for the list of blocks, within one page from the base for a single block. Values
 * are read while the text is built.
 */
#include "sim/gdb/register_listing.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace brindle::sim::gdb {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    // The sizes must match first, as std::equal takes b to be at least as long as a; the casts
    // keep negative char values out of std::toupper, which is undefined for them.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Whether its clock is on, and what of it the board does not model.
std::string block_notes(const Bus::Block& b) {
    std::string out = b.clocked ? "" : "  clock off";
    if (!b.mark.empty()) out += fmt::format("  not modelled: {}", b.mark);
    return out;
}

// The accesses the image made where the board ends, those in [begin, end) only.
std::string reached(const Board& board, uint32_t begin, uint64_t end) {
    std::string out;
    size_t n = 0;
    for (const UnmodelledAccess& a : board.unmodelled().accesses()) {
        // The end is exclusive and 64 bits wide, so it can be 4 GiB, one past the last 32-bit
        // address.
        if (a.addr < begin || a.addr >= end) continue;
        out += "  " + describe(a, board.image()) + "\n";
        ++n;
    }
    // No heading without entries: callers append the result as it is.
    if (n == 0) return {};
    return fmt::format("the image reached where the board ends at {} so far:\n",
                       n == 1 ? "1 address" : fmt::format("{} addresses", n)) +
           out;
}

}  // namespace

std::string list_register_blocks(const Board& board) {
    std::string out = "register blocks (monitor regs BLOCK lists one):\n";
    for (const Bus::Block& b : board.register_blocks())
        out += fmt::format("  {:<8} 0x{:08x}{}\n", b.name, b.base, block_notes(b));
    out +=
        "not modelled: the device addresses of no block listed here (an access is a bus fault), the offsets of a "
        "block that its listing does not show (reads give 0, writes are ignored), and the ROM service table entries "
        "the board does not provide (a call returns 0)\n";
    return out + reached(board, 0, uint64_t{1} << 32);
}

std::optional<std::string> list_registers(Board& board, std::string_view block) {
    for (const Bus::Block& b : board.register_blocks()) {
        if (!same_name(b.name, block)) continue;
        std::vector<RegisterInfo> regs = b.model->register_list();
        // Shown in address order; registers sharing an offset stay in the order the model gave
        // them.
        std::stable_sort(regs.begin(), regs.end(), [](const auto& x, const auto& y) { return x.offset < y.offset; });
        // The longest name sets the column: with names of 2 and 6 characters, both are padded to
        // 6.
        size_t width = 0;
        for (const RegisterInfo& r : regs) width = std::max(width, r.name.size());
        std::string out = fmt::format("{} at 0x{:08x}{}\n", b.name, b.base, block_notes(b));
        for (const RegisterInfo& r : regs)
            out += fmt::format("  {:<{}}  0x{:08x}  0x{:08x}\n", r.name, width, b.base + r.offset,
                               board.debug_read32(b.base + r.offset));
        out += "not modelled: the offsets not listed (reads give 0, writes are ignored)\n";
        // Widened before adding, so that a block in the last page ends at 4 GiB rather than
        // wrapping to 0.
        return out + reached(board, b.base, uint64_t{b.base} + Bus::kPageSize);
    }
    return std::nullopt;
}

}  // namespace brindle::sim::gdb
