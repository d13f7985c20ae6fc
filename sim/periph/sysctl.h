#pragma once
// System control: the clock configuration registers, the device capability register, and which
// peripherals are present and clocked. The clock rate the board keeps time with is worked out
// from these registers, by the board's own decoder.
#include <cstdint>

#include "firmware/driverlib/chip.h"
#include "sim/periph/peripheral.h"
#include "sim/periph/presence.h"
#include "sim/periph/register_table.h"

namespace brindle::sim {

// The clock decoder on its own, for the board and for tests that need an independent answer.
uint64_t decode_system_clock(uint32_t rcc, uint32_t rcc2, uint32_t pll0, uint32_t pll1, uint32_t dc1);

class SysCtl : public Peripheral {
public:
    // The clock registers where the firmware's chip header puts them.
    static constexpr uint32_t kDc1 = chip::clock::kCapability, kRcc = chip::clock::kConfig,
                              kRcc2 = chip::clock::kConfig2, kPllFreq0 = chip::clock::kPllMultiplier,
                              kPllFreq1 = chip::clock::kPllPreDivider;
    // Out of reset: 16 MHz internal oscillator, PLL bypassed and powered down, no divider.
    static constexpr uint32_t kRccReset = 0x07802D51, kRcc2Reset = 0x07C06810;
    static constexpr uint32_t kDc1Reset = 0x00002000;  // maximum-frequency code 2
    static constexpr uint32_t kPllFreq0Reset = 0x00000032, kPllFreq1Reset = 0x00000001;

    // Presence queries are answered from the board's configuration, which outlives the block.
    explicit SysCtl(const Presence& presence);
    void reset() override;
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    std::string register_name(uint32_t offset) const override { return regs_.label(offset); }
    std::vector<RegisterInfo> register_list() const override { return regs_.list(); }

    // The stored registers, read and set whole (the read-only capability register too), without
    // the effects of an access (reg() and set_reg() in the other models are accesses as the
    // firmware makes them); the clock rate follows what is stored.
    uint32_t stored(uint32_t offset) const;
    void store(uint32_t offset, uint32_t value);

    // The ROM's clock service: takes a clock word (first-register layout) and programs the clock.
    void set_clock(uint32_t word);
    // The system clock in Hz decoded from the registers (0 for an oscillator source with no clock).
    uint64_t clock_hz() const { return clock_hz_; }

    bool present(uint32_t id) const { return presence_->has(id); }
    // Asked on every register access (the clock gate).
    bool enabled(uint32_t id) const { return enabled_.has(id); }
    // Clocks a peripheral the board carries (others stay unclocked), or stops its clock.
    void enable(uint32_t id);
    void disable(uint32_t id) {
        enabled_.set(id, false);
        ++gates_changed_;
    }
    // Counts the changes that may have switched a clock gate, so that the bus need not look at
    // every page on every ROM call or run.
    uint64_t gates_changed() const { return gates_changed_; }

private:
    static std::span<const RegisterRow<SysCtl>> registers();
    void wrote_clock(uint32_t, uint32_t) { update_clock(); }
    void update_clock();
    const Presence* presence_;
    RegisterTable<SysCtl> regs_;
    uint64_t clock_hz_ = 0;
    PeripheralSet enabled_;
    uint64_t gates_changed_ = 0;
};

}  // namespace brindle::sim
