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
#include "sim/periph/register_table.h"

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
    // Flag register: transmitter busy, transmit FIFO full, transmit FIFO empty.
    static constexpr uint32_t kFrBusy = 1u << 3, kFrTxff = 1u << 5, kFrTxfe = 1u << 7;
    // Control register: UART enable, transmit enable, receive enable.
    static constexpr uint32_t kCtlUarten = 1u << 0, kCtlTxe = 1u << 8, kCtlRxe = 1u << 9;
    // Line control: parity enable, even parity, two stop bits, word length - 5 in bits 6:5.
    static constexpr uint32_t kLcrhPen = 1u << 1, kLcrhEps = 1u << 2, kLcrhStp2 = 1u << 3, kLcrhWlenShift = 5,
                              kLcrhWlenMask = 0x3;
    // Clock source: the internal oscillator instead of the system clock.
    static constexpr uint32_t kCcPiosc = 5, kCcMask = 0xF;
    static constexpr unsigned kFifoDepth = 16;
    static constexpr uint64_t kPioscHz = 16000000;

    explicit Uart(BoardContext& board);
    // Registers, FIFO and line back to reset, the characters recorded so far forgotten; the FIFO
    // depth a benchmark chose and the observer of the line stay.
    void reset() override;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    std::string register_name(uint32_t offset) const override { return regs_.label(offset); }
    std::vector<RegisterInfo> register_list() const override { return regs_.list(); }

    // Register accesses as the ROM makes them: the same effects as an instruction's access.
    uint32_t reg(uint32_t offset) const;
    void set_reg(uint32_t offset, uint32_t value);

    bool enabled() const {
        const uint32_t ctl = regs_.get(kCtl);
        return (ctl & kCtlUarten) && (ctl & kCtlTxe);
    }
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

private:
    static std::span<const RegisterRow<Uart>> registers();
    // Side effects of register accesses.
    void wrote_dr(uint32_t written, uint32_t before);
    uint32_t read_fr() const;
    void wrote_ctl(uint32_t written, uint32_t before);

    uint32_t divisor_x64() const { return regs_.get(kIbrd) * 64 + regs_.get(kFbrd); }  // in 1/64 units
    void push(uint8_t c);
    void start_next(uint64_t at);
    BoardContext* board_;
    RegisterTable<Uart> regs_;
    std::deque<UartChar> fifo_;
    size_t depth_ = kFifoDepth;
    bool shifting_ = false;
    uint64_t frac_ = 0;  // sub-cycle remainder of frame times, in 1/64 cycle units
    std::vector<UartChar> sent_;
    std::function<void(const UartChar&)> on_char_;
};

}  // namespace brindle::sim
