/*
 * Formats the board's peripheral blocks, and the registers of one block, as text for the debugger.
 * Both listings take base addresses and clock state from the board's block list; register values
 * are read through the board at base plus offset.
 */
#include "sim/gdb/register_listing.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace brindle::sim::gdb {
namespace {

// The casts matter: toupper is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

const char* clock_note(const Bus::Block& b) { return b.clocked ? "" : "  clock off"; }

}  // namespace

std::string list_register_blocks(const Board& board) {
    std::string out = "register blocks (monitor regs BLOCK lists one):\n";
    for (const Bus::Block& b : board.register_blocks())
        out += fmt::format("  {:<8} 0x{:08x}{}\n", b.name, b.base, clock_note(b));
    return out;
}

std::optional<std::string> list_registers(Board& board, std::string_view block) {
    for (const Bus::Block& b : board.register_blocks()) {
        if (!same_name(b.name, block)) continue;
        std::vector<RegisterInfo> regs = b.model->register_list();
        // Address order for the reader; registers sharing an offset stay in the order the model
        // lists them.
        std::stable_sort(regs.begin(), regs.end(), [](const auto& x, const auto& y) { return x.offset < y.offset; });
        size_t width = 0;
        // The longest name sets the column width, which the nested braces in the format below take
        // as an argument.
        for (const RegisterInfo& r : regs) width = std::max(width, r.name.size());
        std::string out = fmt::format("{} at 0x{:08x}{}\n", b.name, b.base, clock_note(b));
        for (const RegisterInfo& r : regs)
            out += fmt::format("  {:<{}}  0x{:08x}  0x{:08x}\n", r.name, width, b.base + r.offset,
                               board.debug_read32(b.base + r.offset));
        return out;
    }
    return std::nullopt;
}

}  // namespace brindle::sim::gdb
