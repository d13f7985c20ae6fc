#pragma once
// A UART's transmit side: baud divisor, line control, a 16-entry transmit FIFO feeding the shift
// register, and the flag register that tells software whether there is room. Each character
// occupies the line for its whole frame (start bit, data bits, parity, stop bits) at the baud rate
// the divisor gives from the UART clock.
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/periph/peripheral.h"

namespace brindle::sim {

struct UartChar {
    uint8_t value = 0;
    uint64_t accepted = 0;  // cycle the character entered the FIFO
    uint64_t start = 0;     // cycle its start bit began on the line
    uint64_t end = 0;       // cycle its last stop bit ended
};

class Uart : public Peripheral {
public:
    static constexpr uint32_t kDr = 0x000, kFr = 0x018, kIbrd = 0x024, kFbrd = 0x028, kLcrh = 0x02C, kCtl = 0x030,
                              kCc = 0xFC8;
    static constexpr uint32_t kFrBusy = 1u << 3, kFrTxff = 1u << 5, kFrTxfe = 1u << 7;
    static constexpr unsigned kFifoDepth = 16;
    static constexpr uint64_t kPioscHz = 16000000;

    explicit Uart(BoardContext& board) : board_(&board) {}
    // Registers, FIFO and line back to reset, the characters recorded so far forgotten; the FIFO
    // depth a benchmark chose and the observer of the line stay.
    void reset() override;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

    uint32_t reg(uint32_t offset) const;
    void set_reg(uint32_t offset, uint32_t value);

    bool enabled() const { return (ctl_ & 0x1) && (ctl_ & 0x100); }
    uint64_t clock_hz() const;        // the UART clock: internal oscillator or system clock
    double baud() const;              // as the divisor makes it (0 when no divisor is set)
    unsigned frame_bits() const;      // start + data + parity + stop
    uint64_t bit_cycles_x64() const;  // one bit time in board cycles, times 64 (exact for integer clocks)
    const std::vector<UartChar>& sent() const { return sent_; }
    // The transmit FIFO holds 16 characters; a benchmark may make it deeper so the sender never
    // waits for room.
    void set_fifo_depth(size_t depth) { depth_ = depth ? depth : 1; }
    // Forgets the characters recorded so far (a long run that only streams them keeps memory flat).
    void clear_sent() { sent_.clear(); }
    void on_char(std::function<void(const UartChar&)> fn) { on_char_ = std::move(fn); }
    const std::function<void(const UartChar&)>& char_observer() const { return on_char_; }

private:
    void push(uint8_t c);
    void start_next(uint64_t at);
    BoardContext* board_;
    uint32_t ibrd_ = 0, fbrd_ = 0, lcrh_ = 0, ctl_ = 0x300, cc_ = 0;
    std::deque<UartChar> fifo_;
    size_t depth_ = kFifoDepth;
    bool shifting_ = false;
    uint64_t frac_ = 0;  // sub-cycle remainder of frame times, in 1/64 cycle units
    std::vector<UartChar> sent_;
    std::function<void(const UartChar&)> on_char_;
};

}  // namespace brindle::sim
