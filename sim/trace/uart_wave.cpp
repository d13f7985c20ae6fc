/*
 * Turns bytes into the level changes of a serial transmit line. character() checks that the frame
 * fits after the previous one, expands the byte with uart_frame_bits() and keeps just the bit
 * boundaries where the level differs. The one state carried between calls is the time at which the
 * line is free again.
 */
#include "sim/trace/uart_wave.h"

#include <stdexcept>
#include <string>

namespace brindle::sim {

std::vector<bool> uart_frame_bits(uint8_t byte, const UartFraming& framing) {
    std::vector<bool> bits;
    bits.reserve(static_cast<std::size_t>(framing.frame_bits()));
    bits.push_back(false);  // start bit
    int ones = 0;
    for (int i = 0; i < framing.data_bits; ++i) {
        const bool bit = ((byte >> i) & 1) != 0;
        ones += bit ? 1 : 0;
        bits.push_back(bit);
    }
    // Even parity makes the count of ones, parity bit included, even; odd parity makes it odd.
    if (framing.parity == Parity::Even) bits.push_back(ones % 2 == 1);
    // 0x41 has two ones, so its parity bit is low for even and high for odd parity.
    if (framing.parity == Parity::Odd) bits.push_back(ones % 2 == 0);
    for (int i = 0; i < framing.stop_bits; ++i) bits.push_back(true);
    return bits;
}

UartWave::UartWave(int64_t bit_ps, UartFraming framing) : bit_ps_(bit_ps), framing_(framing) {
    if (bit_ps <= 0)
        throw std::invalid_argument("UART bit time must be positive, got " + std::to_string(bit_ps) + " ps");
    if (framing.data_bits < 5 || framing.data_bits > 8) {
        throw std::invalid_argument("UART data bits must be 5 to 8, got " + std::to_string(framing.data_bits));
    }
    if (framing.stop_bits < 1 || framing.stop_bits > 2) {
        throw std::invalid_argument("UART stop bits must be 1 or 2, got " + std::to_string(framing.stop_bits));
    }
    // The longest frame is 12 bits (start, 8 data, parity, 2 stop), so this bound keeps frame_ps()
    // from overflowing.
    if (bit_ps > std::numeric_limits<int64_t>::max() / 16) {
        throw std::invalid_argument("UART bit time too long");
    }
}

std::vector<LineChange> UartWave::character(int64_t start_ps, uint8_t byte) {
    if (start_ps < line_free_ps_) {
        throw std::logic_error("UART frame at " + std::to_string(start_ps) +
                               " ps starts before the previous one ends at " + std::to_string(line_free_ps_) + " ps");
    }
    // Compared by subtraction, since adding the frame to a late start could itself overflow.
    if (start_ps > std::numeric_limits<int64_t>::max() - frame_ps()) {
        throw std::logic_error("UART frame at " + std::to_string(start_ps) + " ps runs past the end of board time");
    }
    std::vector<LineChange> out;
    bool level = true;  // idle
    const auto bits = uart_frame_bits(byte, framing_);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        // Byte 0x00 in 8N1 gives two changes: low at the start and high nine bit times later.
        if (bits[i] != level) {
            level = bits[i];
            out.push_back({start_ps + static_cast<int64_t>(i) * bit_ps_, level});
        }
    }
    // A frame may start exactly here, back to back with this one.
    line_free_ps_ = start_ps + frame_ps();
    return out;
}

}  // namespace brindle::sim
