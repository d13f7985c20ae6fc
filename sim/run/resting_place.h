#pragma once
// Where the core has come to rest, in words a user of the image recognises: the image's own name
// for the handler or loop ("FaultISR", "HardFault_Handler", "main+0x1c"); without a symbol there,
// the exception's handler and its address, or in thread mode the address.
#include <string>

namespace brindle::sim {

class Board;

// The exception's architectural name: "HardFault", "BusFault", "IRQ 19 (exception 35)", "thread
// mode" for 0.
std::string exception_name(unsigned exception);

// Where the core rests, as above; "lockup (...)" when it locked up. Meaningful when board.parked()
// says it rests somewhere.
std::string resting_place(const Board& board);

}  // namespace brindle::sim
