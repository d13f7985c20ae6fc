#include "sim/signal/periodic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "sim/signal/input_error.h"
#include "sim/signal/text_util.h"
#include "sim/signal/units.h"

namespace brindle::sim {

PeriodicSource::PeriodicSource(int64_t period_ps, double duty, int64_t jitter_ps, uint64_t seed, int64_t start_ps)
    : period_(period_ps), jitter_(jitter_ps), start_(start_ps), rng_(seed) {
    if (period_ps <= 0) throw InputError("period must be greater than zero (got " + format_duration(period_ps) + ")");
    if (!(duty > 0.0 && duty < 1.0)) {
        throw InputError("duty cycle must be between 0 and 1, exclusive (got " + format_number(duty) + ")");
    }
    const double high = duty * static_cast<double>(period_ps);
    if (high < 0.5 || high >= static_cast<double>(period_ps) - 0.5) {
        throw InputError("a duty cycle of " + format_number(duty) +
                         " leaves no room for both a high and a low phase in a " + format_duration(period_ps) +
                         " period");
    }
    high_ = std::llround(high);
    if (start_ps < 0) throw InputError("start time cannot be negative (got " + format_duration(start_ps) + ")");
    if (jitter_ps < 0) throw InputError("jitter cannot be negative (got " + format_duration(jitter_ps) + ")");
    // Each edge stays within J of its nominal place, so the high phase shrinks by at most 2J and so does the
    // low phase; keeping 2J below the shorter of them keeps every edge in order.
    const double limit = std::min(duty, 1.0 - duty) * static_cast<double>(period_ps);
    if (!(2.0 * static_cast<double>(jitter_ps) < limit)) {
        throw InputError("jitter of " + format_duration(jitter_ps) + " is too large for a " +
                         format_duration(period_ps) + " period at duty " + format_number(duty) +
                         ": it must be less than " + format_duration(std::llround(std::ceil(limit / 2))));
    }
}

std::optional<Edge> PeriodicSource::next() {
    if (done_) return std::nullopt;
    __extension__ using i128 = __int128;
    const i128 nominal = static_cast<i128>(start_) + static_cast<i128>(cycle_) * period_ + (rising_next_ ? 0 : high_);
    // Stop cleanly, rather than wrap, once board time would leave int64_t even with the largest jitter.
    if (nominal > static_cast<i128>(std::numeric_limits<int64_t>::max()) - jitter_ - 1) {
        done_ = true;
        return std::nullopt;
    }
    int64_t t = static_cast<int64_t>(nominal) + rng_.symmetric(jitter_);
    t = std::max<int64_t>(t, 0);
    if (last_ && t <= *last_) t = *last_ + 1;
    last_ = t;
    const Edge edge{t, rising_next_};
    if (!rising_next_) ++cycle_;
    rising_next_ = !rising_next_;
    return edge;
}

}  // namespace brindle::sim
