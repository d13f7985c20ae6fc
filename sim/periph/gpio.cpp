/*
 * Models an 8-pin port. Offsets below kDir reach the data latch through a pin mask taken from the
 * address; the rest go through a register table, whose write hooks see the value already stored
 * and correct it, putting back uncommitted pins or clearing rival settings. Pin levels combine the
 * latch and the externally driven inputs by direction.
 */
#include "sim/periph/gpio.h"

#include <array>

namespace brindle::sim {

std::span<const RegisterRow<GpioPort>> GpioPort::registers() {
    // Pins whose commit bit is clear keep their alternate-function, pull, digital-enable and
    // port-control settings whatever is written; selecting one drive strength deselects the others.
    using P = GpioPort;
    static constexpr std::array<RegisterRow<GpioPort>, 12> kTable{{
        {kDir, "DIR", 0, 0xFF},
        {kAfsel, "AFSEL", 0, 0xFF, nullptr, &P::wrote_afsel},
        {kDr2r, "DR2R", 0xFF, 0xFF, nullptr, &P::wrote_dr2r},
        {kDr4r, "DR4R", 0, 0xFF, nullptr, &P::wrote_dr4r},
        {kDr8r, "DR8R", 0, 0xFF, nullptr, &P::wrote_dr8r},
        {kOdr, "ODR", 0, 0xFF},
        {kPur, "PUR", 0, 0xFF, nullptr, &P::wrote_pur},
        {kPdr, "PDR", 0, 0xFF, nullptr, &P::wrote_pdr},
        {kDen, "DEN", 0, 0xFF, nullptr, &P::wrote_den},
        {kLock, "LOCK", 0, 0, &P::read_lock, &P::wrote_lock},
        // Out of reset every pin is committed except the port's locked pins (see reset()).
        {kCommit, "COMMIT", 0xFF, 0, nullptr, &P::wrote_commit},
        {kPctl, "PCTL", 0, 0xFFFFFFFF, nullptr, &P::wrote_pctl},
    }};
    return kTable;
}

GpioPort::GpioPort(uint8_t locked_pins) : locked_pins_(locked_pins), regs_(registers()) { reset(); }

void GpioPort::reset() {
    regs_.reset();
    // Must follow regs_.reset(), which brings COMMIT back to 0xFF: with locked pins 0x80 it
    // becomes 0x7F.
    regs_.set(kCommit, regs_.get(kCommit) & ~uint32_t{locked_pins_});
    data_ = 0;
    unlocked_ = false;
    inputs_ = 0;
    changed();
}

// Takes the fields of committed pins from new_value and the others from old_value. With COMMIT
// 0x7F and 4 bits per pin, old 0x10000000 and new 0x22222222 give 0x12222222. Fields wider than 4
// bits would shift pin 7 out of the word.
uint32_t GpioPort::protect(uint32_t old_value, uint32_t new_value, uint32_t bits_per_pin) const {
    const uint32_t commit = regs_.get(kCommit);
    uint32_t mask = 0;
    for (unsigned pin = 0; pin < 8; ++pin)
        if (commit & (1u << pin)) mask |= ((1u << bits_per_pin) - 1) << (pin * bits_per_pin);
    return (old_value & ~mask) | (new_value & mask);
}

void GpioPort::keep_uncommitted(uint32_t offset, uint32_t before, uint32_t bits_per_pin) {
    regs_.set(offset, protect(before, regs_.get(offset), bits_per_pin));
}

void GpioPort::select_drive(uint32_t offset, uint32_t written) {
    // Zero bits leave the other strengths alone: 0x0F written for kDr8r turns DR2R 0xFF into 0xF0.
    for (const uint32_t other : {kDr2r, kDr4r, kDr8r})
        if (other != offset) regs_.set(other, regs_.get(other) & ~written);
}

void GpioPort::wrote_pur(uint32_t written, uint32_t before) {
    // Comes first, so that a pull-up refused for an uncommitted pin does not clear its pull-down
    // below.
    keep_uncommitted(kPur, before, 1);
    regs_.set(kPdr, regs_.get(kPdr) & ~(regs_.get(kPur) & written));
}

void GpioPort::wrote_pdr(uint32_t written, uint32_t before) {
    keep_uncommitted(kPdr, before, 1);
    regs_.set(kPur, regs_.get(kPur) & ~(regs_.get(kPdr) & written));
}

void GpioPort::wrote_commit(uint32_t written, uint32_t) {
    if (unlocked_) regs_.set(kCommit, written & 0xFF);
}

uint32_t GpioPort::reg(uint32_t offset) const {
    if (offset < kDir) {
        // Data register window: address bits 9:2 mask which pins the access sees.
        const uint32_t mask = (offset >> 2) & 0xFF;
        const uint32_t dir = regs_.get(kDir);
        // Output pins read the latch, input pins the driven level: DIR 0x0F, latch 0x05 and inputs
        // 0xA0 give 0xA5.
        const uint32_t level = (data_ & dir) | (inputs_ & ~dir);
        return level & mask;
    }
    return regs_.read(*this, offset);
}

void GpioPort::set_reg(uint32_t offset, uint32_t value) {
    if (offset < kDir) {
        const uint32_t mask = (offset >> 2) & 0xFF;
        // Offset 0x00C gives mask 0x03, so writing 0xFF there sets pins 0 and 1 alone. Input pins
        // latch too, and show the value once DIR makes them outputs.
        data_ = (data_ & ~mask) | (value & mask);
        changed();
        return;
    }
    regs_.write(*this, offset, value);
    if (offset == kDir || offset == kAfsel) changed();
}

std::vector<RegisterInfo> GpioPort::register_list() const {
    std::vector<RegisterInfo> out{{kDataAllPins, "DATA"}};
    for (RegisterInfo& r : regs_.list()) out.push_back(std::move(r));
    return out;
}

uint32_t GpioPort::read(uint32_t offset, unsigned) { return reg(offset); }
void GpioPort::write(uint32_t offset, unsigned, uint32_t value) { set_reg(offset, value); }

unsigned GpioPort::function_of(unsigned pin) const {
    // PCTL counts only while the pin's AFSEL bit is set: with PCTL 0x310 and AFSEL 0x04, pin 2
    // gives 3 and pin 1 gives 0.
    if (!(regs_.get(kAfsel) & (1u << pin))) return 0;
    return (regs_.get(kPctl) >> (4 * pin)) & 0xF;
}

void GpioPort::set_input(unsigned pin, bool level, std::optional<uint64_t> at) {
    const uint8_t before = inputs_;
    if (level)
        inputs_ |= uint8_t(1u << pin);
    else
        inputs_ &= uint8_t(~(1u << pin));
    if (inputs_ != before) changed(at);
}

}  // namespace brindle::sim
