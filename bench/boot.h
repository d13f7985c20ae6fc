#pragma once
// Boards the measurements start from: the image loaded, reset, and run through its bring-up until the
// console is bound (and, for the firmware, the capture timer is counting).
#include <cstdint>
#include <memory>
#include <string>

#include "sim/board.h"

namespace brindle::bench {

inline constexpr unsigned kCaptureException = sim::map::kTimer0AException;
// Where the benchmark puts formats and strings it hands to the image: free RAM well above the variables.
inline constexpr uint32_t kScratchRam = 0x20001000;
// A transmit FIFO this deep never fills during one report, so the sender never waits for room.
inline constexpr size_t kDeepFifo = size_t{1} << 20;

// The firmware image with bring-up done: in its report loop, the capture timer counting.
std::unique_ptr<sim::Board> boot_firmware(const std::string& elf);
// Any image built on the firmware's console: run until the console is bound.
std::unique_ptr<sim::Board> boot_console(const std::string& elf);

}  // namespace brindle::bench
