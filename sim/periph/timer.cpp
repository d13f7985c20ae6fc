#include "sim/periph/timer.h"

namespace brindle::sim {

bool Timer::capturing_a() const {
    const bool split = cfg_ == 0x4;
    const bool capture_mode = (tamr_ & 0x3) == 0x3;
    const bool edge_time = tamr_ & 0x4;
    const bool count_up = tamr_ & 0x10;
    return split && capture_mode && edge_time && count_up && (ctl_ & 0x1);
}

uint32_t Timer::reg(uint32_t offset) const {
    switch (offset) {
        case kCfg: return cfg_;
        case kTamr: return tamr_;
        case kTbmr: return tbmr_;
        case kCtl: return ctl_;
        case kImr: return imr_;
        case kRis: return ris_;
        case kMis: return ris_ & imr_;
        case kTailr: return tailr_;
        case kTar: return tar_;
        case kTbr: return tbr_;
        case kTav: return (ctl_ & 1) ? count_at(board_->now()) : 0;
        default: return 0;
    }
}

void Timer::set_reg(uint32_t offset, uint32_t value) {
    switch (offset) {
        case kCfg: cfg_ = value & 0x7; break;
        case kTamr: tamr_ = value & 0xFFF; break;
        case kTbmr: tbmr_ = value & 0xFFF; break;
        case kCtl:
            // Starting half A resets its count: it counts up from 0 from this tick on.
            if ((value & 1) && !(ctl_ & 1)) start_a_ = board_->now();
            ctl_ = value & 0xFFFF;
            break;
        case kImr:
            imr_ = value;
            update_irq();
            break;
        case kIcr:
            ris_ &= ~value;
            update_irq();
            break;
        case kTailr: tailr_ = value; break;
        default: break;
    }
}

uint32_t Timer::read(uint32_t offset, unsigned) { return reg(offset); }
void Timer::write(uint32_t offset, unsigned, uint32_t value) { set_reg(offset, value); }

void Timer::capture_input_a(uint64_t cycle, bool rising) {
    if (!capturing_a()) return;
    const uint32_t event = (ctl_ >> 2) & 0x3;  // 0 rising, 1 falling, 3 both
    const bool match = event == 3 || (event == 0 && rising) || (event == 1 && !rising);
    if (!match) return;
    tar_ = count_at(cycle);
    ris_ |= kCaptureEventA;
    ++captures_;
    update_irq();
}

void Timer::update_irq() { board_->set_irq_line(irq_line_a_, (ris_ & imr_ & 0x7) != 0); }

}  // namespace brindle::sim
