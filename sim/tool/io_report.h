#pragma once
// The summary's account of the pins and of UART0's receive line: the edges every GPIO output made,
// and what reached the receive line, what the firmware read and what was lost.
#include <nlohmann/json.hpp>
#include <string>

#include "sim/board.h"
#include "sim/tool/pin_watch.h"

namespace brindle::sim::tool {

// Lines for standard error, each starting "brindle-sim: " (none when no pin was an output and
// nothing came in on the receive line).
std::string io_summary(Board& board, const PinWatch& pins);

// Into the JSON summary: "gpio_outputs" (each pin that was an output, by name, with the edges it
// made) and "serial_in" (what came in on UART0's receive line).
void add_io_json(nlohmann::json& j, Board& board, const PinWatch& pins);

}  // namespace brindle::sim::tool
