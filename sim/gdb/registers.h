#pragma once
// The core's registers by the protocol's numbers (see target_description.h), read and written
// through the board as little-endian bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/board.h"

namespace brindle::sim::gdb {

// Register n's bytes; nothing for a number not described.
std::optional<std::vector<uint8_t>> read_register(const Board& board, unsigned n);

// Writes register n from exactly register_bytes(n) bytes; false for a wrong number or size.
// The program counter keeps the core in Thumb state, and a write to xPSR changes only the
// condition flags (N, Z, C, V, Q, GE): the exception number and execution state stay the core's,
// as on the hardware, where a debugger cannot make the core leave Thumb state or fake a handler.
bool write_register(Board& board, unsigned n, std::span<const uint8_t> bytes);

}  // namespace brindle::sim::gdb
