#pragma once
// What a run's summary says about a firmware that stopped in a fault handler or locked up: which
// exception, the fault status bits in words, the stacked PC and the function it is in (when the
// image has symbols). Worked out from the core's own record of the fault, not from symbol names,
// so a stripped image is described as well.
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/run/resting_place.h"  // exception_name

namespace brindle::sim::tool {

// The fault the core is still in (resting in its handler, or locked up by it); null when it is in
// none: one handled earlier says nothing about where it stopped.
const ExceptionUnit::FaultRecord* current_fault(Board& board);

// The code at addr by the image's symbols ("main+0x1a"), or the ROM service it lies in ("the ROM's
// RomTimerSetMode"), or the address.
std::string code_words(const Board& board, uint32_t addr);

// What lies at a fault address, in the board's words: the register and why it did not answer (its
// block's clock is off), or that no block is there; empty for plain memory.
std::string fault_address_words(Board& board, uint32_t addr);

// Lines without a prefix or newline; empty when the core has taken no fault.
std::vector<std::string> describe_fault(Board& board);

}  // namespace brindle::sim::tool
