#pragma once

#include <cstdint>

namespace brindle::sim {

// The signal generators' random numbers: splitmix64, chosen because it is small, statistically sound for
// this use and pure 64-bit integer arithmetic, so a seed gives the same edges on every machine and
// compiler (the standard library's distributions are free to differ between implementations).
class SplitMix64 {
public:
    static constexpr uint64_t kGamma = 0x9e3779b97f4a7c15;

    explicit SplitMix64(uint64_t seed) : state_(seed) {}

    // The finalising mix; output k of a generator seeded with s is mix(s + (k + 1) * kGamma), which lets a
    // caller recompute any single draw without replaying the stream.
    static constexpr uint64_t mix(uint64_t z) {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }

    uint64_t next() {
        state_ += kGamma;
        return mix(state_);
    }

    // Uniform in [0, n) for n > 0, exactly: Lemire's multiply-and-reject, no modulo bias.
    uint64_t below(uint64_t n) {
        __extension__ using u128 = unsigned __int128;
        u128 m = static_cast<u128>(next()) * n;
        auto low = static_cast<uint64_t>(m);
        if (low < n) {
            const uint64_t threshold = (0 - n) % n;
            while (low < threshold) {
                m = static_cast<u128>(next()) * n;
                low = static_cast<uint64_t>(m);
            }
        }
        return static_cast<uint64_t>(m >> 64);
    }

    // Uniform in [-bound, +bound] for 0 <= bound < 2^62.
    int64_t symmetric(int64_t bound) {
        if (bound == 0) return 0;
        return static_cast<int64_t>(below(2 * static_cast<uint64_t>(bound) + 1)) - bound;
    }

private:
    uint64_t state_;
};

}  // namespace brindle::sim
