#include "sim/signal/random_intervals.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/signal/input_error.h"
#include "sim/signal/prng.h"
#include "sim/signal/units.h"

namespace brindle::sim {
namespace {

// Natural logarithm and exponential built from +, -, *, / and exact scaling by powers of two. The C
// library's log and exp may differ in the last bit between implementations, and one bit is enough to move
// a rounded interval by a picosecond; these give the same result wherever doubles are IEEE (the build
// turns off floating-point contraction for this library so no fused multiply-add sneaks in).
constexpr double kLn2 = 0.6931471805599453094;

double portable_log(double x) {  // x > 0, finite
    int e = 0;
    double m = std::frexp(x, &e);  // x = m * 2^e, 0.5 <= m < 1
    if (m < 0.70710678118654752) {
        m *= 2;
        --e;
    }
    // ln(m) = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172: the odd series converges fast.
    const double s = (m - 1) / (m + 1);
    const double s2 = s * s;
    double term = s;
    double sum = 0;
    for (int k = 1; k <= 41; k += 2) {
        sum += term / k;
        term *= s2;
    }
    return e * kLn2 + 2 * sum;
}

double portable_exp(double y) {  // 0 <= y < 45
    const int n = static_cast<int>(y / kLn2);
    const double r = y - n * kLn2;  // about [0, ln 2)
    double sum = 1;
    double term = 1;
    for (int k = 1; k <= 24; ++k) {
        term = term * r / k;
        sum += term;
    }
    return std::ldexp(sum, n);
}

}  // namespace

RandomIntervalSource::RandomIntervalSource(int64_t min_ps, int64_t max_ps, uint64_t seed, int64_t start_ps)
    : min_(min_ps), max_(max_ps), seed_(seed), log_ratio_(0), next_rise_(start_ps) {
    if (min_ps < 2) {
        throw InputError("shortest interval must be at least 2 ps (got " + format_duration(min_ps) + ")");
    }
    if (max_ps < min_ps) {
        throw InputError("longest interval " + format_duration(max_ps) + " is shorter than the shortest, " +
                         format_duration(min_ps));
    }
    if (start_ps < 0) throw InputError("start time cannot be negative (got " + format_duration(start_ps) + ")");
    log_ratio_ = portable_log(static_cast<double>(max_ps) / static_cast<double>(min_ps));
}

int64_t RandomIntervalSource::interval_ps(uint64_t k) const {
    if (min_ == max_) return min_;
    const uint64_t bits = SplitMix64::mix(seed_ + (k + 1) * SplitMix64::kGamma);
    const double u = static_cast<double>(bits >> 11) * 0x1p-53;  // [0, 1), 53 random bits
    const double value = static_cast<double>(min_) * portable_exp(u * log_ratio_);
    if (!(value < static_cast<double>(max_))) return max_;
    return std::clamp<int64_t>(std::llround(value), min_, max_);
}

std::optional<Edge> RandomIntervalSource::next() {
    if (done_) return std::nullopt;
    if (rising_next_) {
        const int64_t rise = next_rise_;
        const int64_t interval = interval_ps(rises_);
        // Both sums can pass the end of board time for a start near it: the stream then simply ends there.
        if (__builtin_add_overflow(rise, std::min(interval / 2, kMaxPulsePs), &fall_)) done_ = true;
        if (__builtin_add_overflow(rise, interval, &next_rise_)) last_rise_ = true;
        ++rises_;
        rising_next_ = false;
        return Edge{rise, true};
    }
    rising_next_ = true;
    if (last_rise_) done_ = true;
    return Edge{fall_, false};
}

}  // namespace brindle::sim
