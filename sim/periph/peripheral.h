#pragma once
// What every peripheral model sees of the board, and what the board sees of a model.
#include <cstdint>
#include <functional>

#include "sim/events.h"

namespace brindle::sim {

// Services the board offers its peripheral models.
class BoardContext {
public:
    virtual ~BoardContext() = default;
    virtual uint64_t now() const = 0;                                   // board time, cycles
    virtual uint64_t system_clock_hz() const = 0;                       // what the clock registers say
    virtual void schedule(uint64_t cycle, Event fn) = 0;
    virtual void set_irq_line(unsigned line, bool level) = 0;          // interrupt line n (exception 16 + n)
};

// A block of memory-mapped registers. Offsets are from the block's base address.
class Peripheral {
public:
    virtual ~Peripheral() = default;
    virtual uint32_t read(uint32_t offset, unsigned width) = 0;
    virtual void write(uint32_t offset, unsigned width, uint32_t value) = 0;
    // True when a read of this register may change with board time alone (not only at events):
    // a loop polling it is not idle.
    virtual bool time_varying(uint32_t /*offset*/) const { return false; }
};

}  // namespace brindle::sim
