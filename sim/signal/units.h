#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brindle::sim {

// Board time in the signal layer is an integer count of picoseconds: a 16 MHz clock tick is 62500 ps
// and an hour is 3.6e15 ps, comfortably inside int64_t.
inline constexpr int64_t kPsPerNs = 1'000;
inline constexpr int64_t kPsPerUs = 1'000'000;
inline constexpr int64_t kPsPerMs = 1'000'000'000;
inline constexpr int64_t kPsPerS = 1'000'000'000'000;

// "250ms", "1.5s", "20us", "20µs", "62.5ns", "100ps", "2min", "1h", "1e-1s", with optional blanks around
// and between number and unit. The decimal digits are converted exactly (no binary floating point), so "0.1s" is 100000000000.
// Throws InputError for an empty text, a missing or unknown unit, a negative or non-numeric value, a
// value too large for int64_t, or a fraction finer than one picosecond.
int64_t parse_duration_ps(std::string_view text);

// "4Hz", "1kHz", "2.5MHz" (units Hz, kHz, MHz); the value must be greater than zero.
double parse_frequency_hz(std::string_view text);

// Whether a word is one of the units above on its own ("ms", "kHz"), as when a blank split it
// from its number.
bool is_unit_name(std::string_view word);

// The period of a frequency, rounded to the nearest picosecond; InputError when that is under 1 ps.
int64_t frequency_to_period_ps(double hz);

// Exact, readable form in the largest unit that keeps the number at least 1: "250 ms", "1.5 s",
// "62.5 ns", "0 s". parse_duration_ps() reads every result back to the same value.
std::string format_duration(int64_t ps);

}  // namespace brindle::sim
