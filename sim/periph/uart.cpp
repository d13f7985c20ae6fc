#include "sim/periph/uart.h"

#include <array>

namespace brindle::sim {

std::span<const RegisterRow<Uart>> Uart::registers() {
    // The data register stores nothing (a write moves its low byte into the FIFO, a read of this
    // transmit-only model sees 0); the flag register is the FIFO's and the line's state.
    static constexpr std::array<RegisterRow<Uart>, 7> kTable{{
        {kDr, "DR", 0, 0, nullptr, &Uart::wrote_dr},
        {kFr, "FR", 0, 0, &Uart::read_fr},
        {kIbrd, "IBRD", 0, 0xFFFF},
        {kFbrd, "FBRD", 0, 0x3F},
        {kLcrh, "LCRH", 0, 0xFF},
        // Out of reset both directions are enabled and the UART itself is off.
        {kCtl, "CTL", kCtlTxe | kCtlRxe, 0xFFFF, nullptr, &Uart::wrote_ctl},
        {kCc, "CC", 0, kCcMask},
    }};
    return kTable;
}

Uart::Uart(BoardContext& board) : board_(&board), regs_(registers()) {}

void Uart::reset() {
    regs_.reset();
    fifo_.clear();
    shifting_ = false;
    frac_ = 0;
    sent_.clear();
}

uint64_t Uart::clock_hz() const {
    return (regs_.get(kCc) & kCcMask) == kCcPiosc ? kPioscHz : board_->system_clock_hz();
}

double Uart::baud() const {
    const uint32_t div64 = divisor_x64();
    if (div64 == 0) return 0;
    return static_cast<double>(clock_hz()) * 64.0 / (16.0 * div64);
}

unsigned Uart::frame_bits() const {
    const uint32_t lcrh = regs_.get(kLcrh);
    const unsigned data = 5 + ((lcrh >> kLcrhWlenShift) & kLcrhWlenMask);
    const unsigned parity = (lcrh & kLcrhPen) ? 1 : 0;
    const unsigned stop = (lcrh & kLcrhStp2) ? 2 : 1;
    return 1 + data + parity + stop;
}

uint64_t Uart::bit_cycles_x64() const {
    // One bit lasts 16 * (IBRD + FBRD/64) UART clocks = (64*IBRD + FBRD) / 4 clocks.
    const uint64_t div64 = divisor_x64();
    const uint64_t uclk = clock_hz() ? clock_hz() : 1;
    // Convert UART clocks to board cycles: x * sys / uart.
    return (div64 * 16 * board_->system_clock_hz()) / uclk;
}

uint32_t Uart::reg(uint32_t offset) const { return regs_.read(*this, offset); }
void Uart::set_reg(uint32_t offset, uint32_t value) { regs_.write(*this, offset, value); }

uint32_t Uart::read(uint32_t offset, unsigned) { return reg(offset); }
void Uart::write(uint32_t offset, unsigned, uint32_t value) { set_reg(offset, value); }

void Uart::wrote_dr(uint32_t written, uint32_t) { push(static_cast<uint8_t>(written)); }

uint32_t Uart::read_fr() const {
    uint32_t fr = 0;
    if (fifo_.size() >= depth_) fr |= kFrTxff;
    if (fifo_.empty()) fr |= kFrTxfe;
    if (shifting_ || !fifo_.empty()) fr |= kFrBusy;
    return fr;
}

// Turning the transmitter on starts the first waiting character at once.
void Uart::wrote_ctl(uint32_t, uint32_t) {
    if (enabled() && !shifting_ && !fifo_.empty()) start_next(board_->now());
}

void Uart::push(uint8_t c) {
    if (fifo_.size() >= depth_) return;  // a write to a full FIFO is lost, as on the hardware
    fifo_.push_back(UartChar{c, board_->now(), 0, 0});
    if (enabled() && !shifting_) start_next(board_->now());
}

void Uart::start_next(uint64_t at) {
    if (fifo_.empty() || !enabled()) {
        shifting_ = false;
        return;
    }
    UartChar ch = fifo_.front();
    fifo_.pop_front();
    shifting_ = true;
    ch.start = at;
    const uint64_t x64 = bit_cycles_x64() * frame_bits() + frac_;
    ch.end = at + (x64 >> 6);
    frac_ = x64 & 63;
    if (ch.end == at) ch.end = at + 1;
    board_->schedule(ch.end, [this, ch] {
        sent_.push_back(ch);
        if (on_char_) on_char_(ch);
        start_next(ch.end);
    });
}

}  // namespace brindle::sim
