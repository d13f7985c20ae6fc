#pragma once
// One GPIO port: direction, alternate function, pad settings, port control (pin routing), and the
// lock/commit protection that some pins come out of reset with. A pin whose commit bit is clear
// ignores writes to its alternate-function, pull, digital-enable and port-control settings.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "firmware/driverlib/chip.h"
#include "sim/periph/peripheral.h"
#include "sim/periph/register_table.h"

namespace brindle::sim {

class GpioPort : public Peripheral {
public:
    static constexpr uint32_t kDir = 0x400, kAfsel = 0x420, kDr2r = 0x500, kDr4r = 0x504, kDr8r = 0x508, kOdr = 0x50C,
                              kPur = 0x510, kPdr = 0x514, kDen = 0x51C, kLock = chip::gpio::kLock,
                              kCommit = chip::gpio::kCommit, kPctl = 0x52C;
    static constexpr uint32_t kUnlockKey = chip::gpio::kUnlockKey;
    // The data register below the direction register: address bits 9:2 mask the pins an access
    // sees, so this offset sees all eight.
    static constexpr uint32_t kDataAllPins = 0xFFu << 2;

    // locked_pins: pins whose commit bit is clear out of reset.
    explicit GpioPort(uint8_t locked_pins = 0);
    void reset() override;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    // The data register answers at every masked address; the listing shows it unmasked.
    std::string register_name(uint32_t offset) const override { return offset < kDir ? "DATA" : regs_.label(offset); }
    std::vector<RegisterInfo> register_list() const override;

    // Register writes as the ROM makes them: the same protection rules as an instruction's write.
    uint32_t reg(uint32_t offset) const;
    void set_reg(uint32_t offset, uint32_t value);

    bool unlocked() const { return unlocked_; }
    // Function code routed to a pin (0 when the pin is not on its alternate function).
    unsigned function_of(unsigned pin) const;
    bool digital_enabled(unsigned pin) const { return regs_.get(kDen) & (1u << pin); }

    // External input level on a pin (the board's signal source drives it), from board cycle `at`
    // when the source knows it (an edge the board gets to late in a slice), else from now.
    void set_input(unsigned pin, bool level, std::optional<uint64_t> at = std::nullopt);
    bool input(unsigned pin) const { return inputs_ & (1u << pin); }

    // The pins as a probe on them would see them, one bit per pin: which the direction register
    // makes outputs, the levels the port drives (on its outputs that are not given to a
    // peripheral), and the levels driven onto them from outside.
    uint8_t directions() const { return static_cast<uint8_t>(regs_.get(kDir)); }
    uint8_t driven_levels() const { return static_cast<uint8_t>(data_ & regs_.get(kDir) & ~regs_.get(kAfsel)); }
    uint8_t input_levels() const { return inputs_; }
    // Told after anything that may have changed those (a register write, an outside level, a
    // reset), with the board cycle when the change is not now.
    void on_change(std::function<void(std::optional<uint64_t> at)> fn) { on_change_ = std::move(fn); }

private:
    static std::span<const RegisterRow<GpioPort>> registers();
    uint32_t protect(uint32_t old_value, uint32_t new_value, uint32_t bits_per_pin) const;
    // Side effects of register writes.
    void keep_uncommitted(uint32_t offset, uint32_t before, uint32_t bits_per_pin);
    void select_drive(uint32_t offset, uint32_t written);
    void wrote_afsel(uint32_t, uint32_t before) { keep_uncommitted(kAfsel, before, 1); }
    void wrote_dr2r(uint32_t written, uint32_t) { select_drive(kDr2r, written); }
    void wrote_dr4r(uint32_t written, uint32_t) { select_drive(kDr4r, written); }
    void wrote_dr8r(uint32_t written, uint32_t) { select_drive(kDr8r, written); }
    void wrote_pur(uint32_t written, uint32_t before);
    void wrote_pdr(uint32_t written, uint32_t before);
    void wrote_den(uint32_t, uint32_t before) { keep_uncommitted(kDen, before, 1); }
    void wrote_pctl(uint32_t, uint32_t before) { keep_uncommitted(kPctl, before, 4); }
    uint32_t read_lock() const { return unlocked_ ? 0 : 1; }
    void wrote_lock(uint32_t written, uint32_t) { unlocked_ = written == kUnlockKey; }
    void wrote_commit(uint32_t written, uint32_t);

    uint8_t locked_pins_;
    RegisterTable<GpioPort> regs_;
    uint32_t data_ = 0;
    bool unlocked_ = false;
    uint8_t inputs_ = 0;
    std::function<void(std::optional<uint64_t>)> on_change_;
    void changed(std::optional<uint64_t> at = std::nullopt) {
        if (on_change_) on_change_(at);
    }
};

}  // namespace brindle::sim
