#include "sim/periph/input_pin.h"

#include "sim/periph/memory_map.h"

namespace brindle::sim {

void InputPin::reset() {
    next_edge_.reset();
    source_pending_ = false;
    level_ = false;
    edges_sent_ = 0;
    edges_too_fast_ = 0;
    last_edge_cycle_ = last_capture_cycle_ = ~0ull;
}

void InputPin::resume() {
    port_.set_input(kPin, level_);
    if (next_edge_) schedule_source_edge(next_edge_->first, next_edge_->second);
}

void InputPin::set_source(std::unique_ptr<EdgeSource> source) {
    source_ = std::move(source);
    if (source_) level_ = source_->initial_level();
    port_.set_input(kPin, level_);
    pull_next();
}

void InputPin::schedule_edge(uint64_t cycle, bool level) {
    // An edge is latched at its own tick, however late in a slice the board gets to it.
    board_.schedule(cycle, [this, cycle, level] { apply(cycle, level); });
}

void InputPin::pull_next() {
    source_pending_ = false;
    if (!source_) return;
    auto e = source_->next();
    if (!e) return;
    source_pending_ = true;
    // Its own tick, even when the board gets to it late: the timer latches the edge's time.
    schedule_source_edge(cycles_from_ps_(e->t_ps), e->level);
}

void InputPin::schedule_source_edge(uint64_t at, bool level) {
    next_edge_ = {at, level};
    board_.schedule(at, [this, at, level] {
        next_edge_.reset();
        apply(at, level);
        pull_next();
    });
}

void InputPin::apply(uint64_t cycle, bool level) {
    const bool rising = level && !level_;
    const bool changed = level != level_;
    level_ = level;
    port_.set_input(kPin, level, cycle);
    if (!changed) return;
    if (on_edge_) on_edge_(cycle, level);
    if (cycle == last_edge_cycle_) ++edges_too_fast_;  // within the tick of the edge before
    last_edge_cycle_ = cycle;
    if (rising) ++edges_sent_;
    // The capture input is sampled once a tick: one capture a tick at most.
    if (rising && cycle == last_capture_cycle_) return;
    if (rising) last_capture_cycle_ = cycle;
    // The pin reaches the timer's capture input only when its port is clocked, the pin is on its
    // alternate function with the capture's function code, and its digital input is enabled.
    const bool routed = sysctl_.enabled(map::periph_id(map::kClassGpio, kPort)) &&
                        port_.function_of(kPin) == kCaptureFunction && port_.digital_enabled(kPin);
    if (routed) timer_.capture_input_a(cycle, rising);
}

}  // namespace brindle::sim
