#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace brindle::sim {

enum class Parity { None, Even, Odd };

// Character framing on an asynchronous serial line; the default is 8N1.
struct UartFraming {
    int data_bits = 8;  // 5 to 8
    Parity parity = Parity::None;
    int stop_bits = 1;  // 1 or 2

    int frame_bits() const { return 1 + data_bits + (parity == Parity::None ? 0 : 1) + stop_bits; }
};

// One transition of a line: at t_ps it goes to `level`.
struct LineChange {
    int64_t t_ps;
    bool level;
    friend bool operator==(const LineChange&, const LineChange&) = default;
};

// The line level during each bit time of one character's frame: start bit (low), data bits least
// significant first, the parity bit if any, stop bits (high). Bits of `byte` above data_bits are ignored.
std::vector<bool> uart_frame_bits(uint8_t byte, const UartFraming& framing = {});

// Turns transmitted characters into the levels of the TX line, for a waveform dump. The line idles high;
// each frame starts with the falling edge of the start bit and leaves the line high after its stop bits,
// so consecutive characters need no state beyond the end of the previous frame.
class UartWave {
public:
    // bit_ps > 0 and a framing within the ranges above, else std::invalid_argument.
    explicit UartWave(int64_t bit_ps, UartFraming framing = {});

    // Transitions of the line for a character whose start bit begins at start_ps: only real changes of
    // level, in time order. A frame that starts before the previous one ended throws std::logic_error,
    // since one transmitter sends one frame at a time.
    std::vector<LineChange> character(int64_t start_ps, uint8_t byte);

    int64_t bit_ps() const { return bit_ps_; }
    int64_t frame_ps() const { return bit_ps_ * framing_.frame_bits(); }

private:
    int64_t bit_ps_;
    UartFraming framing_;
    int64_t line_free_ps_ = std::numeric_limits<int64_t>::min();
};

}  // namespace brindle::sim
