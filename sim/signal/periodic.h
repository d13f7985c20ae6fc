#pragma once

#include <cstdint>
#include <optional>

#include "sim/signal/edge_source.h"
#include "sim/signal/prng.h"

namespace brindle::sim {

// A square wave: rising edge k at start + k * period, falling edge k at start + k * period + high, where
// high = duty * period rounded to the picosecond. With jitter J > 0 every edge moves independently by a
// whole number of picoseconds drawn uniformly from [-J, +J] (the seed fixes the draws). Edges never
// reorder: the jitter limit keeps them apart, and where rounding alone would make two edges meet the later
// one is pushed 1 ps past the earlier. An edge that jitter would put before time 0 happens at 0.
// The wave runs until board time would overflow, which in practice means forever.
class PeriodicSource final : public EdgeSource {
public:
    // Throws InputError unless period_ps > 0, 0 < duty < 1, duty * period leaves a high and a low phase of
    // at least 1 ps, 0 <= jitter_ps < min(duty, 1 - duty) * period / 2, and start_ps >= 0.
    PeriodicSource(int64_t period_ps, double duty, int64_t jitter_ps = 0, uint64_t seed = 0, int64_t start_ps = 0);

    std::optional<Edge> next() override;

    int64_t period_ps() const { return period_; }
    int64_t high_ps() const { return high_; }
    int64_t jitter_ps() const { return jitter_; }

private:
    int64_t period_;
    int64_t high_ = 0;
    int64_t jitter_;
    int64_t start_;
    SplitMix64 rng_;
    uint64_t cycle_ = 0;
    bool rising_next_ = true;
    bool done_ = false;
    std::optional<int64_t> last_;
};

}  // namespace brindle::sim
