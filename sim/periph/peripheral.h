#pragma once
// What every peripheral model sees of the board, and what the board sees of a model.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/events.h"
#include "sim/periph/register_table.h"

namespace brindle::sim {

// What a peripheral model needs of the board that owns it (each part that calls back to its
// owner names what it needs `Owner`; the models share this one).
class PeripheralOwner {
public:
    virtual ~PeripheralOwner() = default;
    virtual uint64_t now() const = 0;              // board time, cycles
    virtual uint64_t system_clock_hz() const = 0;  // what the clock registers say
    virtual void schedule(uint64_t cycle, Event fn) = 0;
    virtual void set_irq_line(unsigned line, bool level) = 0;  // interrupt line n (exception 16 + n)
};

// A block of memory-mapped registers. Offsets are from the block's base address.
class Peripheral {
public:
    virtual ~Peripheral() = default;
    // Back to the state the block comes out of reset in. A model lives as long as the board; how
    // it is wired to the board (its context, an observer of its output) is not reset state.
    virtual void reset() = 0;
    virtual uint32_t read(uint32_t offset, unsigned width) = 0;
    virtual void write(uint32_t offset, unsigned width, uint32_t value) = 0;
    // True when a read of this register may change with board time alone (not only at events):
    // a loop polling it is not idle.
    virtual bool time_varying(uint32_t /*offset*/) const { return false; }
    // A read of `width` bytes at its own offset, the value in the low bytes. Models with
    // byte-wide registers override it; the others are read as the aligned word, shifted down.
    virtual uint32_t read_at(uint32_t offset, unsigned width) {
        return read(offset & ~3u, width) >> (8 * (offset & 3));
    }
    // A write of `width` bytes at its own offset. Models with byte-wide registers override it;
    // the others see the aligned word with the bytes in their lanes.
    virtual void write_at(uint32_t offset, unsigned width, uint32_t value) {
        write(offset & ~3u, width, value << (8 * (offset & 3)));
    }
    // The register's name at this offset, for access logs and the debugger (empty: unnamed). A
    // word of an array of registers is named with its index (NVIC_IPR7).
    virtual std::string register_name(uint32_t /*offset*/) const { return {}; }
    // The block's registers, for the debugger's listing.
    virtual std::vector<RegisterInfo> register_list() const { return {}; }
    // What a debugger reads: the register's value without the side effects of a read.
    virtual uint32_t peek(uint32_t offset) { return read(offset, 4); }
};

}  // namespace brindle::sim
