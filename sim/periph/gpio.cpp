#include "sim/periph/gpio.h"

namespace brindle::sim {

GpioPort::GpioPort(uint8_t locked_pins) : locked_pins_(locked_pins), commit_(0xFFu & ~uint32_t{locked_pins}) {}

uint32_t GpioPort::protect(uint32_t old_value, uint32_t new_value, uint32_t bits_per_pin) const {
    uint32_t mask = 0;
    for (unsigned pin = 0; pin < 8; ++pin)
        if (commit_ & (1u << pin)) mask |= ((1u << bits_per_pin) - 1) << (pin * bits_per_pin);
    return (old_value & ~mask) | (new_value & mask);
}

uint32_t GpioPort::reg(uint32_t offset) const {
    if (offset < 0x400) {
        // Data register window: address bits 9:2 mask which pins the access sees.
        uint32_t mask = (offset >> 2) & 0xFF;
        uint32_t level = (data_ & dir_) | (inputs_ & ~dir_);
        return level & mask;
    }
    switch (offset) {
        case kDir: return dir_;
        case kAfsel: return afsel_;
        case kDr2r: return dr2r_;
        case kDr4r: return dr4r_;
        case kDr8r: return dr8r_;
        case kOdr: return odr_;
        case kPur: return pur_;
        case kPdr: return pdr_;
        case kDen: return den_;
        case kLock: return unlocked_ ? 0 : 1;
        case kCommit: return commit_;
        case kPctl: return pctl_;
        default: return 0;
    }
}

void GpioPort::set_reg(uint32_t offset, uint32_t value) {
    if (offset < 0x400) {
        uint32_t mask = (offset >> 2) & 0xFF;
        data_ = (data_ & ~mask) | (value & mask);
        return;
    }
    switch (offset) {
        case kDir: dir_ = value & 0xFF; break;
        case kAfsel: afsel_ = protect(afsel_, value & 0xFF, 1); break;
        // Selecting one drive strength deselects the others.
        case kDr2r:
            dr2r_ = value & 0xFF;
            dr4r_ &= ~value;
            dr8r_ &= ~value;
            break;
        case kDr4r:
            dr4r_ = value & 0xFF;
            dr2r_ &= ~value;
            dr8r_ &= ~value;
            break;
        case kDr8r:
            dr8r_ = value & 0xFF;
            dr2r_ &= ~value;
            dr4r_ &= ~value;
            break;
        case kOdr: odr_ = value & 0xFF; break;
        case kPur:
            pur_ = protect(pur_, value & 0xFF, 1);
            pdr_ &= ~(pur_ & value);
            break;
        case kPdr:
            pdr_ = protect(pdr_, value & 0xFF, 1);
            pur_ &= ~(pdr_ & value);
            break;
        case kDen: den_ = protect(den_, value & 0xFF, 1); break;
        case kLock: unlocked_ = (value == kUnlockKey); break;
        case kCommit:
            if (unlocked_) commit_ = value & 0xFF;
            break;
        case kPctl: pctl_ = protect(pctl_, value, 4); break;
        default: break;
    }
}

uint32_t GpioPort::read(uint32_t offset, unsigned) { return reg(offset); }
void GpioPort::write(uint32_t offset, unsigned, uint32_t value) { set_reg(offset, value); }

unsigned GpioPort::function_of(unsigned pin) const {
    if (!(afsel_ & (1u << pin))) return 0;
    return (pctl_ >> (4 * pin)) & 0xF;
}

void GpioPort::set_input(unsigned pin, bool level) {
    if (level)
        inputs_ |= uint8_t(1u << pin);
    else
        inputs_ &= uint8_t(~(1u << pin));
}

}  // namespace brindle::sim
