#pragma once
// Which peripherals the board carries, by peripheral identifier. This is how the board is built,
// not register state: the system control block answers presence queries from it, and it outlives
// every reset. A test may leave a peripheral out to see how the firmware copes.
#include <cstdint>
#include <set>

#include "sim/periph/memory_map.h"

namespace brindle::sim {

class Presence {
public:
    // This board: GPIO ports A-F, UARTs 0-2 and timer 0.
    Presence() {
        using namespace map;
        for (uint32_t p = 0; p < kGpioPorts; ++p) ids_.insert(periph_id(kClassGpio, p));
        for (uint32_t u = 0; u < kUarts; ++u) ids_.insert(periph_id(kClassUart, u));
        ids_.insert(periph_id(kClassTimer, 0));
    }
    bool has(uint32_t id) const { return ids_.count(id) != 0; }
    void set(uint32_t id, bool present) {
        if (present)
            ids_.insert(id);
        else
            ids_.erase(id);
    }

private:
    std::set<uint32_t> ids_;
};

}  // namespace brindle::sim
