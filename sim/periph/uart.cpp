#include "sim/periph/uart.h"

namespace brindle::sim {

void Uart::reset() {
    auto observer = std::move(on_char_);
    const size_t depth = depth_;
    *this = Uart(*board_);
    on_char_ = std::move(observer);
    depth_ = depth;
}

uint64_t Uart::clock_hz() const { return (cc_ & 0xF) == 5 ? kPioscHz : board_->system_clock_hz(); }

double Uart::baud() const {
    const uint32_t div64 = ibrd_ * 64 + fbrd_;  // divisor in 1/64 units
    if (div64 == 0) return 0;
    return static_cast<double>(clock_hz()) * 64.0 / (16.0 * div64);
}

unsigned Uart::frame_bits() const {
    const unsigned data = 5 + ((lcrh_ >> 5) & 0x3);
    const unsigned parity = (lcrh_ & 0x2) ? 1 : 0;
    const unsigned stop = (lcrh_ & 0x8) ? 2 : 1;
    return 1 + data + parity + stop;
}

uint64_t Uart::bit_cycles_x64() const {
    // One bit lasts 16 * (IBRD + FBRD/64) UART clocks = (64*IBRD + FBRD) / 4 clocks.
    const uint64_t div64 = uint64_t{ibrd_} * 64 + fbrd_;
    const uint64_t uclk = clock_hz() ? clock_hz() : 1;
    // Convert UART clocks to board cycles: x * sys / uart.
    return (div64 * 16 * board_->system_clock_hz()) / uclk;
}

uint32_t Uart::reg(uint32_t offset) const {
    switch (offset) {
        case kFr: {
            uint32_t fr = 0;
            if (fifo_.size() >= depth_) fr |= kFrTxff;
            if (fifo_.empty()) fr |= kFrTxfe;
            if (shifting_ || !fifo_.empty()) fr |= kFrBusy;
            return fr;
        }
        case kIbrd: return ibrd_;
        case kFbrd: return fbrd_;
        case kLcrh: return lcrh_;
        case kCtl: return ctl_;
        case kCc: return cc_;
        default: return 0;
    }
}

void Uart::set_reg(uint32_t offset, uint32_t value) {
    switch (offset) {
        case kDr: push(static_cast<uint8_t>(value)); break;
        case kIbrd: ibrd_ = value & 0xFFFF; break;
        case kFbrd: fbrd_ = value & 0x3F; break;
        case kLcrh: lcrh_ = value & 0xFF; break;
        case kCtl:
            ctl_ = value & 0xFFFF;
            if (enabled() && !shifting_ && !fifo_.empty()) start_next(board_->now());
            break;
        case kCc: cc_ = value & 0xF; break;
        default: break;
    }
}

uint32_t Uart::read(uint32_t offset, unsigned) { return reg(offset); }
void Uart::write(uint32_t offset, unsigned, uint32_t value) { set_reg(offset, value); }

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
