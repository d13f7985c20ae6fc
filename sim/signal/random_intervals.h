#pragma once

#include <cstdint>
#include <optional>

#include "sim/signal/edge_source.h"

namespace brindle::sim {

// Rising edges separated by random intervals drawn log-uniformly from [min_ps, max_ps], so that every
// decade of a wide range (say 1 us to 3 s in a soak run) gets its share of edges. Each rising edge is
// followed by a short high pulse: half the interval that follows it, or 500 ns, whichever is shorter.
// The first rising edge is at start_ps; rising edge k + 1 is interval_ps(k) after rising edge k.
//
// Interval k is a pure function of (min, max, seed, k), computed with integer mixing and basic IEEE double
// operations only, so the same seed gives the same intervals on every machine, and a checker can recompute
// any interval without keeping the history.
class RandomIntervalSource final : public EdgeSource {
public:
    static constexpr int64_t kMaxPulsePs = 500'000;

    // Throws InputError unless 2 <= min_ps <= max_ps (each interval needs room for a high and a low phase)
    // and start_ps >= 0.
    RandomIntervalSource(int64_t min_ps, int64_t max_ps, uint64_t seed, int64_t start_ps = 0);

    std::optional<Edge> next() override;

    // The interval between rising edge k and rising edge k + 1.
    int64_t interval_ps(uint64_t k) const;

    // How many rising edges next() has produced so far.
    uint64_t rises() const { return rises_; }

private:
    int64_t min_;
    int64_t max_;
    uint64_t seed_;
    double log_ratio_;  // ln(max / min)
    int64_t next_rise_;
    int64_t fall_ = 0;
    uint64_t rises_ = 0;
    bool rising_next_ = true;
    bool last_rise_ = false;  // board time runs out after the current pulse
    bool done_ = false;
};

}  // namespace brindle::sim
