/*
 * Pins down how text becomes picoseconds or hertz and how picoseconds become text again. Rows
 * pairing text with a value or an error fragment go through parse_duration_ps, parse_frequency_hz
 * and format_duration; frequency_to_period_ps is checked by direct calls. Refused input must
 * surface as InputError. The last test joins formatter and parser by sending pseudo-random values
 * through both.
 */
#include "sim/signal/units.h"

#include <gtest/gtest.h>

#include <limits>

#include "sim/signal/input_error.h"
#include "sim/signal/prng.h"

namespace brindle::sim {
namespace {

// Serves both directions: when parsing, several spellings may share one ps; when formatting, text
// is the one exact spelling expected for ps.
struct DurationCase {
    const char* text;
    int64_t ps;
};

TEST(ParseDuration, AcceptsDecimalNumbersWithUnitsExactly) {
    // Results are compared as integers, so a rounding slip shows. "62.5ns" is 62.5 * 1,000 =
    // 62,500 ps, and the int64 maximum is reached both in ps and as a fraction of seconds with
    // more digits than a double can hold.
    const DurationCase cases[] = {
        {"250ms", 250'000'000'000},
        {"1.5s", 1'500'000'000'000},
        {"20us", 20'000'000},
        {"20\xc2\xb5s", 20'000'000},  // micro sign
        {"20\xce\xbcs", 20'000'000},  // Greek mu
        {"62.5ns", 62'500},
        {"100ps", 100},
        {"0.1s", 100'000'000'000},  // not representable in binary floating point
        {"0.3s", 300'000'000'000},
        {"  1.25 s  ", 1'250'000'000'000},
        {"1.25\ts", 1'250'000'000'000},
        {"0s", 0},
        {".5ms", 500'000'000},
        {"007ms", 7'000'000'000},
        {"1.000000000000000000s", 1'000'000'000'000},  // zeros past the last picosecond are harmless
        {"0.000000000001s", 1},
        {"3600s", 3'600'000'000'000'000},
        {"9223372036854775807ps", std::numeric_limits<int64_t>::max()},
        {"9223372.036854775807s", std::numeric_limits<int64_t>::max()},
        // Minutes and hours, exact in their fractions too.
        {"2min", 120'000'000'000'000},
        {"0.1min", 6'000'000'000'000},
        {"1h", 3'600'000'000'000'000},
        {"1.5 h", 5'400'000'000'000'000},
        // Exponents, as spreadsheets and scripts write times; still exact.
        {"1e-1s", 100'000'000'000},
        {"1e3ms", 1'000'000'000'000},
        {"2.5E-3s", 2'500'000'000},
        {"1e+2us", 100'000'000},
        {"125e-3 s", 125'000'000'000},
        {"1e-12s", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_duration_ps(c.text), c.ps) << c.text;
    }
}

// reason is matched as a substring, so a row fixes the cause named in the message and leaves the
// other wording free.
struct BadCase {
    const char* text;
    const char* reason;
};

TEST(ParseDuration, RejectsBadTextWithTheReason) {
    // The range rows probe the int64 limit: 9223372036854775808ps is one past it, and 3000000h is
    // 1.08e22 ps. "1es" fails for want of exponent digits, while "1e3" is a complete number
    // without a unit.
    const BadCase cases[] = {
        {"", "expected a number"},
        {"   ", "expected a number"},
        {"250", "no unit"},
        {"250 xs", "unknown unit 'xs'"},
        {"5MS", "unknown unit"},
        {"1e3", "no unit"},
        {"1es", "digits after the exponent"},
        {"1e-13s", "finer than one picosecond"},
        {"1e99s", "exponent out of range"},
        {"3000000h", "too large"},
        {"2mins", "unknown unit"},
        {"1,5s", "unknown unit"},
        {"1.5.3s", "unknown unit"},
        {"-5ms", "negative"},
        {"+5ms", "not a number"},
        {"abc", "not a number"},
        {"ms", "not a number"},
        {"1.s", "digit after the decimal point"},
        {"9223372036854775808ps", "too large"},
        {"10000000s", "too large"},
        {"9223372.036854775808s", "too large"},
        {"99999999999999999999999999s", "too large"},
        {"0.5ps", "finer than one picosecond"},
        {"62.5001ns", "finer than one picosecond"},
        {"0.0000000000001s", "finer than one picosecond"},
    };
    for (const auto& c : cases) {
        try {
            parse_duration_ps(c.text);
            // Reached when nothing was thrown. ADD_FAILURE lets the loop go on to the next row,
            // where FAIL would return from the test.
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const InputError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.reason), std::string::npos) << c.text << " -> " << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

TEST(ParseFrequency, AcceptsHzKhzMhz) {
    EXPECT_DOUBLE_EQ(parse_frequency_hz("4Hz"), 4.0);
    EXPECT_DOUBLE_EQ(parse_frequency_hz("1kHz"), 1000.0);
    EXPECT_DOUBLE_EQ(parse_frequency_hz("2.5MHz"), 2.5e6);
    EXPECT_DOUBLE_EQ(parse_frequency_hz(" 0.5 Hz "), 0.5);
    EXPECT_DOUBLE_EQ(parse_frequency_hz(".25kHz"), 250.0);
}

TEST(ParseFrequency, RejectsBadTextWithTheReason) {
    // The number syntax is narrower than for durations: the exponent in "1e3Hz" counts as part of
    // an unknown unit. Unit case matters, so "4hz" is refused.
    const BadCase cases[] = {
        {"", "expected a number"},
        {"0Hz", "greater than zero"},
        {"0.0kHz", "greater than zero"},
        {"-1Hz", "greater than zero"},
        {"4", "no unit"},
        {"4hz", "unknown unit"},
        {"4 GHz", "unknown unit"},
        {"Hz", "not a number"},
        {"1e3Hz", "unknown unit"},
        {"inf Hz", "not a number"},
        {"4.Hz", "digit after"},
    };
    for (const auto& c : cases) {
        try {
            parse_frequency_hz(c.text);
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.text << " -> " << e.what();
        }
    }
}

TEST(FrequencyToPeriod, RoundsToThePicosecondAndRejectsTheUnrepresentable) {
    EXPECT_EQ(frequency_to_period_ps(4.0), 250'000'000'000);
    EXPECT_EQ(frequency_to_period_ps(3.0), 333'333'333'333);
    EXPECT_EQ(frequency_to_period_ps(16e6), 62'500);
    EXPECT_EQ(frequency_to_period_ps(1.5e12), 1);  // 0.67 ps rounds to 1
    EXPECT_THROW(frequency_to_period_ps(3e12), InputError);
    EXPECT_THROW(frequency_to_period_ps(1e-9), InputError);
    EXPECT_THROW(frequency_to_period_ps(0.0), InputError);
}

TEST(FormatDuration, UsesTheLargestUnitAndExactDigits) {
    // Seconds are the top unit, so an hour prints as 3600 s, and 999 ps stays in ps while 1,000
    // becomes 1 ns. The int64 minimum is a special case: its magnitude, 2^63, does not fit in
    // int64.
    const DurationCase cases[] = {
        {"250 ms", 250'000'000'000},
        {"1.5 s", 1'500'000'000'000},
        {"62.5 ns", 62'500},
        {"0 s", 0},
        {"1 ps", 1},
        {"999 ps", 999},
        {"1 ns", 1'000},
        {"1.000001 s", 1'000'001'000'000},
        {"3600 s", 3'600'000'000'000'000},
        {"-62.5 ns", -62'500},
        {"9223372.036854775807 s", std::numeric_limits<int64_t>::max()},
        {"-9223372.036854775808 s", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_duration(c.ps), c.text);
    }
}

TEST(FormatDuration, ReadsBackToTheSameValue) {
    SplitMix64 rng(42);
    // The shift of 1 to 63 clears the sign bit, so v is not negative, and it varies the bit
    // length. The fixed seed gives the same values on every run.
    for (int i = 0; i < 5000; ++i) {
        // Values spread over every magnitude, from picoseconds to the top of the range.
        const auto v = static_cast<int64_t>(rng.next() >> (1 + rng.below(63)));
        ASSERT_EQ(parse_duration_ps(format_duration(v)), v) << format_duration(v);
    }
}

}  // namespace
}  // namespace brindle::sim
