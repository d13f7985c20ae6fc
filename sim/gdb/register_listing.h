#pragma once
// The debugger's view of the peripheral registers by name (monitor regs): the blocks the board
// carries, and one block's registers with their values, read without side effects (a read of a
// status or count register here changes nothing the firmware sees).
#include <optional>
#include <string>
#include <string_view>

#include "sim/board.h"

namespace brindle::sim::gdb {

// Every block with its base address and whether its clock is on.
std::string list_register_blocks(const Board& board);
// The named block's registers (case does not matter), or nothing when the board has no such block.
std::optional<std::string> list_registers(Board& board, std::string_view block);

}  // namespace brindle::sim::gdb
