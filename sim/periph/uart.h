#pragma once
// A UART: baud divisor, line control, a 16-entry transmit FIFO feeding the shift register, a
// 16-entry receive FIFO filled from the receive line, the flag register that tells software whether
// there is room or data, and the receive interrupts (FIFO level, receive timeout, overrun). Each
// character occupies a line for its whole frame (start bit, data bits, parity, stop bits) at the
// baud rate the divisor gives from the UART clock, in both directions.
//
// The far end of the receive line is a sender configured like the UART (same baud rate and frame):
// bytes given to receive() wait on its side while the receiver is off and go out back to back, with
// no flow control, whenever the UART is enabled with its receiver on. A character is in the receive
// FIFO when its last stop bit has ended; one that finds the FIFO full is lost (overrun).
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

#include "firmware/driverlib/chip.h"
#include "sim/periph/peripheral.h"
#include "sim/periph/register_table.h"

namespace brindle::sim {

// A character on one of the lines.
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
    // Receive status (read) and error clear (write), FIFO level select, interrupt mask, raw and
    // masked interrupt status, interrupt clear.
    static constexpr uint32_t kRsr = 0x004, kIfls = 0x034, kIm = 0x038, kRis = 0x03C, kMis = 0x040, kIcr = 0x044;
    // Flag register: transmitter busy, receive FIFO empty, transmit FIFO full, receive FIFO full,
    // transmit FIFO empty.
    static constexpr uint32_t kFrBusy = 1u << 3, kFrRxfe = 1u << 4, kFrTxff = 1u << 5, kFrRxff = 1u << 6,
                              kFrTxfe = 1u << 7;
    // A received character as the data register gives it: the byte, and the overrun flag when
    // characters were lost just before it. The receive status register keeps the overrun too.
    static constexpr uint32_t kDrOverrun = 1u << 11, kRsrOverrun = 1u << 3;
    // Interrupt sources (mask, raw and masked status, clear): receive FIFO level, receive timeout,
    // overrun.
    static constexpr uint32_t kIntRx = 1u << 4, kIntRxTimeout = 1u << 6, kIntOverrun = 1u << 10;
    static constexpr uint32_t kIntModelled = kIntRx | kIntRxTimeout | kIntOverrun;
    // FIFO level select: the receive trigger in bits 5:3 (1/8, 1/4, 1/2, 3/4 or 7/8 full); out of
    // reset half full for both directions.
    static constexpr uint32_t kIflsRxShift = 3, kIflsFieldMask = 0x7, kIflsReset = 0x12;
    // A receive FIFO that holds characters and has received none for this many bit times raises
    // the receive timeout.
    static constexpr unsigned kRxTimeoutBits = 32;
    // Control register: UART enable, transmit enable, receive enable.
    static constexpr uint32_t kCtlUarten = 1u << 0, kCtlTxe = 1u << 8, kCtlRxe = 1u << 9;
    // Line control: parity enable, even parity, two stop bits, word length - 5 in bits 6:5.
    static constexpr uint32_t kLcrhPen = 1u << 1, kLcrhEps = 1u << 2, kLcrhStp2 = 1u << 3, kLcrhWlenShift = 5,
                              kLcrhWlenMask = 0x3;
    // Clock source: the internal oscillator instead of the system clock.
    static constexpr uint32_t kCcPiosc = chip::uart::kClockSourceInternal, kCcMask = 0xF;
    static constexpr unsigned kFifoDepth = 16;
    static constexpr uint64_t kPioscHz = 16000000;

    // irq_line: the interrupt line the UART raises (exception 16 + irq_line).
    Uart(PeripheralOwner& board, unsigned irq_line);
    // Registers, FIFOs and lines back to reset, the characters recorded so far forgotten; the FIFO
    // depth a benchmark chose, the observers of the lines and what the far end still has to send
    // stay (the sender is not reset with the board; the character it was sending is lost).
    void reset() override;

    // A data register read takes the oldest received character out of the FIFO.
    uint32_t read(uint32_t offset, unsigned width) override;
    // Without that: the oldest character stays.
    uint32_t peek(uint32_t offset) override { return reg(offset); }
    // A loop polling the data register is not waiting on the flags alone (and a look at it from
    // outside must not take a character).
    bool time_varying(uint32_t offset) const override { return offset == kDr; }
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

    // --- the receive line ---
    // Bytes the far end sends, after whatever it still has to send.
    void receive(std::string_view bytes);
    // The far end forgets what it has not sent yet.
    void clear_line() { line_.clear(); }
    bool receiving() const {
        const uint32_t ctl = regs_.get(kCtl);
        return (ctl & kCtlUarten) && (ctl & kCtlRxe) && divisor_x64() > 0;
    }
    // Each character that arrived on the receive line, as its last stop bit ends (taken into the
    // FIFO or lost to an overrun).
    void on_receive(std::function<void(const UartChar&)> fn) { on_receive_ = std::move(fn); }
    struct ReceiveCounts {
        uint64_t arrived = 0;  // characters whose frame ended on the line
        uint64_t overrun = 0;  // of them, lost because the FIFO was full
        uint64_t read = 0;     // characters software took from the FIFO
        uint64_t waiting = 0;  // bytes the far end has not sent yet
    };
    ReceiveCounts receive_counts() const;
    size_t rx_fifo_level() const { return rx_fifo_.size(); }

private:
    static std::span<const RegisterRow<Uart>> registers();
    // Side effects of register accesses.
    void wrote_dr(uint32_t written, uint32_t before);
    uint32_t read_fr() const;
    void wrote_ctl(uint32_t written, uint32_t before);
    uint32_t read_dr_peek() const;
    uint32_t read_rsr() const { return rx_status_; }
    void wrote_ecr(uint32_t, uint32_t) { rx_status_ = 0; }
    uint32_t read_mis() const { return regs_.get(kRis) & regs_.get(kIm); }
    void wrote_im(uint32_t, uint32_t) { update_irq(); }
    void wrote_icr(uint32_t written, uint32_t);
    uint32_t pop_received();
    unsigned rx_trigger() const;
    void start_receiving(uint64_t at);
    void arrived(const UartChar& ch);
    void raise(uint32_t sources);
    void update_irq();

    uint32_t divisor_x64() const { return regs_.get(kIbrd) * 64 + regs_.get(kFbrd); }  // in 1/64 units
    // The bit time bit_cycles_x64() worked out last, and what it was worked out from.
    struct BitTime {
        uint64_t div64 = 0, system_hz = 0;
        uint32_t source = ~0u;  // no clock source: nothing worked out yet
        uint64_t cycles_x64 = 0;
    };
    mutable BitTime bit_time_;
    void push(uint8_t c);
    void start_next(uint64_t at);
    PeripheralOwner* board_;
    RegisterTable<Uart> regs_;
    std::deque<UartChar> fifo_;
    size_t depth_ = kFifoDepth;
    bool shifting_ = false;
    uint64_t frac_ = 0;  // sub-cycle remainder of frame times, in 1/64 cycle units
    std::vector<UartChar> sent_;
    std::function<void(const UartChar&)> on_char_;

    unsigned irq_line_;
    bool irq_level_ = false;
    std::deque<uint8_t> line_;      // what the far end still has to send
    bool line_busy_ = false;        // a character is on the receive line
    uint64_t rx_frac_ = 0;          // as frac_, for the receive line
    std::deque<uint16_t> rx_fifo_;  // received characters with their error flags
    bool overrun_pending_ = false;  // the next character that enters the FIFO carries the overrun flag
    uint32_t rx_status_ = 0;        // receive status register
    uint64_t rx_generation_ = 0;    // characters arrived so far: a receive timeout waits for no more
    ReceiveCounts counts_;
    std::function<void(const UartChar&)> on_receive_;
};

}  // namespace brindle::sim
