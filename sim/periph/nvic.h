#pragma once
// The interrupt controller and the rest of the system control space the firmware can see:
// line enables and pending bits, the non-maskable interrupt, the fault and system exceptions that
// are pending, which exceptions are active, and plain registers such as the coprocessor access
// control register. Every configurable exception keeps its reset priority (0), so handlers of
// interrupts never preempt one another; the hard fault (-1) and the NMI (-2) preempt them.
#include <bitset>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/periph/memory_map.h"
#include "sim/periph/peripheral.h"

namespace brindle::sim {

class Nvic : public Peripheral {
public:
    static constexpr uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280, kIcsr = 0xD04,
                              kCpacr = 0xD88, kFpccr = 0xF34;
    static constexpr unsigned kNumExceptions = map::kIrqBase + map::kNumIrqLines;

    Nvic();
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    uint32_t reg(uint32_t offset) const;
    void set_reg(uint32_t offset, uint32_t value) { write(offset, 4, value); }

    void enable_line(unsigned line, bool on);
    bool line_enabled(unsigned line) const { return line < map::kNumIrqLines && enabled_[line]; }
    // Level of an interrupt line's input; a raised line pends its exception unless it is active.
    void set_line_level(unsigned line, bool level);
    void set_pending(unsigned exception);
    bool pending(unsigned exception) const { return exception < kNumExceptions && pending_[exception]; }
    bool any_pending() const { return pending_.any(); }

    // The exception to take now, or 0: the highest-priority pending exception that may preempt
    // the current execution priority. primask masks every configurable exception.
    unsigned next_to_take(bool primask) const;
    static int priority_of(unsigned exception);
    int execution_priority(bool primask) const;

    void activate(unsigned exception);     // entry: pending -> active
    void deactivate(unsigned exception);   // return: active -> inactive (re-pends a raised line)
    unsigned active_top() const { return active_.empty() ? 0 : active_.back(); }
    const std::vector<unsigned>& active() const { return active_; }

private:
    std::bitset<map::kNumIrqLines> enabled_, level_;
    std::bitset<kNumExceptions> pending_;
    std::vector<unsigned> active_;
    std::map<uint32_t, uint32_t> plain_;  // registers that only hold what software writes
};

}  // namespace brindle::sim
