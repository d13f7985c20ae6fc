#include "sim/periph/uart.h"

#include <array>

namespace brindle::sim {

std::span<const RegisterRow<Uart>> Uart::registers() {
    // The data register stores nothing (a write moves its low byte into the transmit FIFO, a read
    // takes the oldest character of the receive FIFO); the flag register is the FIFOs' and the
    // lines' state; the receive status register is cleared by any write (there it is the error
    // clear register); the interrupt status is the model's, cleared by writing ones to ICR.
    static constexpr std::array<RegisterRow<Uart>, 13> kTable{{
        {kDr, "DR", 0, 0, &Uart::read_dr_peek, &Uart::wrote_dr},
        {kRsr, "RSR", 0, 0, &Uart::read_rsr, &Uart::wrote_ecr},
        {kFr, "FR", 0, 0, &Uart::read_fr},
        {kIbrd, "IBRD", 0, 0xFFFF},
        {kFbrd, "FBRD", 0, 0x3F},
        {kLcrh, "LCRH", 0, 0xFF},
        // Out of reset both directions are enabled and the UART itself is off.
        {kCtl, "CTL", kCtlTxe | kCtlRxe, 0xFFFF, nullptr, &Uart::wrote_ctl},
        {kIfls, "IFLS", kIflsReset, 0x3F},
        {kIm, "IM", 0, 0x7F2, nullptr, &Uart::wrote_im},
        {kRis, "RIS", 0, 0},
        {kMis, "MIS", 0, 0, &Uart::read_mis},
        {kIcr, "ICR", 0, 0, nullptr, &Uart::wrote_icr},
        {kCc, "CC", 0, kCcMask},
    }};
    return kTable;
}

Uart::Uart(PeripheralOwner& board, unsigned irq_line) : board_(&board), regs_(registers()), irq_line_(irq_line) {}

void Uart::reset() {
    regs_.reset();
    fifo_.clear();
    shifting_ = false;
    frac_ = 0;
    sent_.clear();
    line_busy_ = false;
    rx_frac_ = 0;
    rx_fifo_.clear();
    overrun_pending_ = false;
    rx_status_ = 0;
    ++rx_generation_;
    irq_level_ = false;  // the interrupt controller's lines are reset with it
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
    // One bit lasts 16 * (IBRD + FBRD/64) UART clocks = (64*IBRD + FBRD) / 4 clocks. Asked for
    // every character: worked out again only when the divisor or a clock has changed.
    const uint64_t div64 = divisor_x64();
    const uint64_t sys = board_->system_clock_hz();
    const uint32_t source = regs_.get(kCc) & kCcMask;
    if (div64 != bit_time_.div64 || sys != bit_time_.system_hz || source != bit_time_.source) {
        const uint64_t hz = clock_hz();
        const uint64_t uclk = hz ? hz : 1;
        // Convert UART clocks to board cycles: x * sys / uart.
        bit_time_ = BitTime{div64, sys, source, (div64 * 16 * sys) / uclk};
    }
    return bit_time_.cycles_x64;
}

uint32_t Uart::reg(uint32_t offset) const { return regs_.read(*this, offset); }
void Uart::set_reg(uint32_t offset, uint32_t value) { regs_.write(*this, offset, value); }

uint32_t Uart::read(uint32_t offset, unsigned) { return offset == kDr ? pop_received() : reg(offset); }
void Uart::write(uint32_t offset, unsigned, uint32_t value) { set_reg(offset, value); }

void Uart::wrote_dr(uint32_t written, uint32_t) { push(static_cast<uint8_t>(written)); }

uint32_t Uart::read_fr() const {
    // (Each FIFO's level is worked out once: software polls this register for every character.)
    const size_t tx = fifo_.size(), rx = rx_fifo_.size();
    uint32_t fr = 0;
    if (tx >= depth_) fr |= kFrTxff;
    if (tx == 0) fr |= kFrTxfe;
    if (rx >= kFifoDepth) fr |= kFrRxff;
    if (rx == 0) fr |= kFrRxfe;
    if (shifting_ || tx != 0) fr |= kFrBusy;
    return fr;
}

// Turning the transmitter on starts the first waiting character at once; turning the receiver on
// lets the far end send.
void Uart::wrote_ctl(uint32_t, uint32_t) {
    if (enabled() && !shifting_ && !fifo_.empty()) start_next(board_->now());
    if (!line_busy_) start_receiving(board_->now());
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

// --- receive side ------------------------------------------------------------------------------

uint32_t Uart::read_dr_peek() const { return rx_fifo_.empty() ? 0 : rx_fifo_.front(); }

uint32_t Uart::pop_received() {
    if (rx_fifo_.empty()) return 0;
    const uint32_t v = rx_fifo_.front();
    rx_fifo_.pop_front();
    ++counts_.read;
    // The level interrupt goes when the FIFO drops below its trigger, the timeout when it is empty.
    uint32_t ris = regs_.get(kRis);
    if (rx_fifo_.size() < rx_trigger()) ris &= ~kIntRx;
    if (rx_fifo_.empty()) ris &= ~kIntRxTimeout;
    regs_.set(kRis, ris);
    update_irq();
    return v;
}

void Uart::wrote_icr(uint32_t written, uint32_t) {
    regs_.set(kRis, regs_.get(kRis) & ~written);
    update_irq();
}

unsigned Uart::rx_trigger() const {
    // 1/8, 1/4, 1/2, 3/4, 7/8 of the 16 entries; the codes above 4 are reserved and read as 7/8.
    static constexpr std::array<unsigned, 8> kLevels{2, 4, 8, 12, 14, 14, 14, 14};
    return kLevels[(regs_.get(kIfls) >> kIflsRxShift) & kIflsFieldMask];
}

void Uart::receive(std::string_view bytes) {
    line_.insert(line_.end(), bytes.begin(), bytes.end());
    if (!line_busy_) start_receiving(board_->now());
}

Uart::ReceiveCounts Uart::receive_counts() const {
    ReceiveCounts c = counts_;
    c.waiting = line_.size() + (line_busy_ ? 1 : 0);
    return c;
}

void Uart::start_receiving(uint64_t at) {
    if (line_.empty() || !receiving()) {
        line_busy_ = false;
        return;
    }
    UartChar ch{line_.front(), at, at, 0};
    line_.pop_front();
    line_busy_ = true;
    const uint64_t x64 = bit_cycles_x64() * frame_bits() + rx_frac_;
    ch.end = at + (x64 >> 6);
    rx_frac_ = x64 & 63;
    if (ch.end == at) ch.end = at + 1;
    board_->schedule(ch.end, [this, ch] {
        arrived(ch);
        start_receiving(ch.end);
    });
}

void Uart::arrived(const UartChar& ch) {
    ++counts_.arrived;
    ++rx_generation_;
    if (rx_fifo_.size() >= kFifoDepth) {
        // The FIFO keeps what it holds; this character is lost.
        ++counts_.overrun;
        rx_status_ |= kRsrOverrun;
        overrun_pending_ = true;
        raise(kIntOverrun);
    } else {
        rx_fifo_.push_back(static_cast<uint16_t>(ch.value | (overrun_pending_ ? kDrOverrun : 0)));
        overrun_pending_ = false;
        if (rx_fifo_.size() >= rx_trigger()) raise(kIntRx);
    }
    if (on_receive_) on_receive_(ch);
    // Characters waiting with no more coming: the timeout after 32 bit times of silence.
    const uint64_t generation = rx_generation_;
    const uint64_t wait = bit_cycles_x64() * kRxTimeoutBits / 64;
    board_->schedule(ch.end + (wait ? wait : 1), [this, generation] {
        if (generation == rx_generation_ && !rx_fifo_.empty()) raise(kIntRxTimeout);
    });
}

void Uart::raise(uint32_t sources) {
    regs_.set(kRis, regs_.get(kRis) | sources);
    update_irq();
}

void Uart::update_irq() {
    const bool level = read_mis() != 0;
    if (level == irq_level_) return;
    irq_level_ = level;
    board_->set_irq_line(irq_line_, level);
}

}  // namespace brindle::sim
