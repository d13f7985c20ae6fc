#pragma once
// Sets of peripherals by identifier, and which peripherals the board carries.
#include <bitset>
#include <cstdint>

#include "sim/periph/memory_map.h"

namespace brindle::sim {

// A set of peripheral identifiers, one bit each: the bottom half of an identifier of the chip's
// form says which peripheral it is. A word not of that form names no peripheral and is never in
// the set. Asked on every register access (the clock gate), so a lookup is one bit test.
class PeripheralSet {
public:
    bool has(uint32_t id) const { return chip::IsPeriphId(id) && bits_.test(id & ~chip::kPeriphIdTagMask); }
    void set(uint32_t id, bool in) {
        if (chip::IsPeriphId(id)) bits_.set(id & ~chip::kPeriphIdTagMask, in);
    }
    void clear() { bits_.reset(); }

private:
    std::bitset<(~chip::kPeriphIdTagMask) + 1> bits_;
};

// Which peripherals the board carries. This is how the board is built, not register state: the
// system control block answers presence queries from it, and it outlives every reset. A test may
// leave a peripheral out to see how the firmware copes.
class Presence {
public:
    // This board: GPIO ports A-F, UARTs 0-2 and timer 0.
    Presence() {
        using namespace map;
        for (uint32_t p = 0; p < kGpioPorts; ++p) ids_.set(periph_id(kClassGpio, p), true);
        for (uint32_t u = 0; u < kUarts; ++u) ids_.set(periph_id(kClassUart, u), true);
        ids_.set(periph_id(kClassTimer, 0), true);
    }
    bool has(uint32_t id) const { return ids_.has(id); }
    void set(uint32_t id, bool present) { ids_.set(id, present); }

private:
    PeripheralSet ids_;
};

}  // namespace brindle::sim
