/*
 * Turns duration and frequency text into numbers and picosecond counts back into text. Both
 * parsers trim the text, cut the number off its front with one shared splitter, then match what
 * remains against a table of units. Durations stay in integer arithmetic from digit string to
 * result, with each step checked for overflow, while frequencies go through double and are rounded
 * only when turned into a period. Bad input leaves as an InputError, and the parsers quote the
 * text as it was given. Nothing here keeps state between calls.
 */
#include "sim/signal/units.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "sim/signal/input_error.h"
#include "sim/signal/text_util.h"

namespace brindle::sim {
namespace {

// A non-negative decimal number split into its digit strings, and whatever follows it.
struct Decimal {
    // Views into the caller's characters, not copies, so the text behind them must outlive the
    // struct.
    std::string_view whole;
    std::string_view fraction;
    std::string_view rest;
};

// Reads [digits][.digits] from the front of `text`. Returns the reason when there is no number there.
const char* split_decimal(std::string_view text, Decimal& out) {
    // Either side of the point may be missing its digits, but not the side after a written point:
    // ".5s" is accepted, "5.s" is not.
    std::size_t i = 0;
    while (i < text.size() && is_digit(text[i])) ++i;
    out.whole = text.substr(0, i);
    out.fraction = {};
    if (i < text.size() && text[i] == '.') {
        const std::size_t start = ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
        out.fraction = text.substr(start, i - start);
        if (out.fraction.empty()) return "expected a digit after the decimal point";
    }
    if (out.whole.empty() && out.fraction.empty()) return "not a number";
    out.rest = trim(text.substr(i));
    return nullptr;
}

// The name must equal the whole remainder after the number, case included, so "5MS" and "5msec"
// match nothing.
struct DurationUnit {
    std::string_view name;
    int64_t scale;        // picoseconds per unit, for the decimal units
    std::size_t digits;   // log10(scale): how many fraction digits still name whole picoseconds
    int64_t seconds = 1;  // minutes and hours: read as seconds, then multiplied by this
};

constexpr std::array<DurationUnit, 9> kDurationUnits{{
    {"h", kPsPerS, 12, 3600},
    {"min", kPsPerS, 12, 60},
    {"s", kPsPerS, 12},
    {"ms", kPsPerMs, 9},
    {"us", kPsPerUs, 6},
    {"\xc2\xb5s", kPsPerUs, 6},  // MICRO SIGN
    {"\xce\xbcs", kPsPerUs, 6},  // GREEK SMALL LETTER MU, which some keyboards give instead
    {"ns", kPsPerNs, 3},
    {"ps", 1, 0},
}};

struct FrequencyUnit {
    std::string_view name;
    double hz;
};

constexpr std::array<FrequencyUnit, 3> kFrequencyUnits{{{"Hz", 1}, {"kHz", 1e3}, {"MHz", 1e6}}};

[[noreturn]] void bad_duration(std::string_view text, const std::string& why) {
    throw InputError("bad duration " + quoted(text) + ": " + why);
}

}  // namespace

int64_t parse_duration_ps(std::string_view text) {
    const std::string_view s = trim(text);
    if (s.empty()) throw InputError("bad duration '': expected a number and a unit, such as 250ms");
    if (s.front() == '-') bad_duration(text, "a duration cannot be negative");

    Decimal num;
    if (const char* why = split_decimal(s, num)) bad_duration(text, why);
    // An exponent moves the decimal point: "1e-1s", "2.5E3ms".
    std::string digits;
    // No unit name starts with 'e' or 'E', so such a letter straight after the number can only
    // begin an exponent.
    if (!num.rest.empty() && (num.rest.front() == 'e' || num.rest.front() == 'E')) {
        std::size_t i = 1;
        const bool minus = i < num.rest.size() && num.rest[i] == '-';
        if (i < num.rest.size() && (num.rest[i] == '-' || num.rest[i] == '+')) ++i;
        const std::size_t first = i;
        int exponent = 0;
        for (; i < num.rest.size() && is_digit(num.rest[i]); ++i) {
            exponent = exponent * 10 + (num.rest[i] - '0');
            // Checked after every digit, which keeps the int from overflowing and bounds the zeros
            // added below.
            if (exponent > 40) bad_duration(text, "exponent out of range");
        }
        if (i == first) bad_duration(text, "expected digits after the exponent's 'e'");
        digits = std::string(num.whole) + std::string(num.fraction);
        // Position of the decimal point within the joined digits. "2.5E3ms" gives "25" with the
        // point at 1 + 3 = 4, padded to "2500"; "1e-3s" gives point -2, so two zeros go in front
        // and the fraction becomes "001".
        long point = static_cast<long>(num.whole.size()) + (minus ? -exponent : exponent);
        if (point < 0) {
            digits.insert(0, static_cast<std::size_t>(-point), '0');
            point = 0;
        }
        if (static_cast<std::size_t>(point) > digits.size())
            digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
        // The views are taken only once the padding is done, because growing the string could move
        // its characters. They now point into it, which is why it is declared outside this block.
        num.whole = std::string_view(digits).substr(0, static_cast<std::size_t>(point));
        num.fraction = std::string_view(digits).substr(static_cast<std::size_t>(point));
        num.rest = trim(num.rest.substr(i));
    }
    if (num.rest.empty()) bad_duration(text, "no unit (use h, min, s, ms, us, ns or ps)");

    const DurationUnit* unit = nullptr;
    for (const auto& u : kDurationUnits) {
        if (u.name == num.rest) unit = &u;
    }
    if (unit == nullptr) bad_duration(text, "unknown unit " + quoted(num.rest) + " (use h, min, s, ms, us, ns or ps)");

    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    auto too_large = [] { return "too large (the limit is " + format_duration(kMax) + ")"; };
    int64_t whole = 0;
    for (char c : num.whole) {
        const int d = c - '0';
        // Tests before multiplying: passing means whole * 10 + d is at most kMax, so the next line
        // cannot overflow.
        if (whole > (kMax - d) / 10) bad_duration(text, too_large());
        whole = whole * 10 + d;
    }
    int64_t ps = 0;
    if (__builtin_mul_overflow(whole, unit->scale, &ps)) bad_duration(text, too_large());

    // Trailing zeros carry no value, so "1.0ps" passes the precision check while "1.5ps" is
    // refused.
    std::string_view frac = num.fraction;
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    if (frac.size() > unit->digits) bad_duration(text, "finer than one picosecond");
    int64_t frac_ps = 0;
    // Pads the fraction on the right to the unit's full digit count. For "62.5ns" the "5" becomes
    // 500, which added to 62000 gives 62500 ps.
    for (std::size_t i = 0; i < unit->digits; ++i) {
        frac_ps = frac_ps * 10 + (i < frac.size() ? frac[i] - '0' : 0);
    }
    if (__builtin_add_overflow(ps, frac_ps, &ps)) bad_duration(text, too_large());
    // Last, so that the fraction is scaled too: "1.5h" is first 1.5e12 ps, then times 3600 is
    // 5.4e15 ps.
    if (__builtin_mul_overflow(ps, unit->seconds, &ps)) bad_duration(text, too_large());
    return ps;
}

double parse_frequency_hz(std::string_view text) {
    const std::string_view s = trim(text);
    // Always throws; the double return type only lets callers write "return bad(...)".
    auto bad = [&](const std::string& why) -> double {
        throw InputError("bad frequency " + quoted(text) + ": " + why);
    };
    if (s.empty()) return bad("expected a number and a unit, such as 4Hz");
    if (s.front() == '-') return bad("a frequency must be greater than zero");

    Decimal num;
    if (const char* why = split_decimal(s, num)) return bad(why);
    if (num.rest.empty()) return bad("no unit (use Hz, kHz or MHz)");
    // Exponents are not read here as they are for durations: "1e3Hz" leaves "e3Hz" as the unit and
    // is refused.
    const auto unit = std::find_if(kFrequencyUnits.begin(), kFrequencyUnits.end(),
                                   [&](const FrequencyUnit& u) { return u.name == num.rest; });
    if (unit == kFrequencyUnits.end()) return bad("unknown unit " + quoted(num.rest) + " (use Hz, kHz or MHz)");
    const double scale = unit->hz;

    // The digits were checked above; from_chars does the correctly rounded conversion.
    const std::string_view digits = s.substr(0, s.size() - num.rest.size());
    // The remainder reaches to the end of s, so cutting its length off the back leaves the number
    // and any blanks before the unit.
    const std::string_view number = trim(digits);
    double value = 0;
    const auto [end, ec] =
        std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
    if (ec != std::errc{} || end != number.data() + number.size()) return bad("value out of range");
    value *= scale;
    if (!std::isfinite(value)) return bad("value out of range");
    if (!(value > 0)) return bad("a frequency must be greater than zero");
    return value;
}

int64_t frequency_to_period_ps(double hz) {
    // Written as !(hz > 0) so that NaN is refused as well.
    if (!(hz > 0) || !std::isfinite(hz)) {
        throw InputError("frequency must be a positive number of hertz");
    }
    const double period = std::round(1e12 / hz);
    if (period < 1) throw InputError("frequency too high: the period is under one picosecond");
    // The bound lies just under the int64_t maximum of about 9.22e18, so the cast below stays in
    // range.
    if (period >= 9.2e18) throw InputError("frequency too low: the period does not fit the board's clock");
    return static_cast<int64_t>(period);
}

std::string format_duration(int64_t ps) {
    if (ps == 0) return "0 s";
    const bool negative = ps < 0;
    // Magnitude in unsigned arithmetic so that the most negative value has one too.
    const uint64_t mag = negative ? 0 - static_cast<uint64_t>(ps) : static_cast<uint64_t>(ps);
    struct Unit {
        uint64_t scale;
        int digits;
        const char* name;
    };
    // Ordered from largest to smallest, since the loop below takes the first unit that fits.
    static constexpr Unit kUnits[] = {
        {1'000'000'000'000, 12, "s"}, {1'000'000'000, 9, "ms"}, {1'000'000, 6, "us"}, {1'000, 3, "ns"}, {1, 0, "ps"}};
    const Unit* unit = &kUnits[4];
    for (const auto& u : kUnits) {
        if (mag >= u.scale) {
            unit = &u;
            break;
        }
    }
    std::string out = negative ? "-" : "";
    out += std::to_string(mag / unit->scale);
    if (const uint64_t frac = mag % unit->scale; frac != 0) {
        std::string digits = std::to_string(frac);
        // Restores the leading zeros that to_string drops: 1050000 ps leaves 50000 of a
        // microsecond, padded to "050000" and trimmed to give "1.05 us". The trimming loop stops
        // because the fraction is not zero.
        digits.insert(0, static_cast<std::size_t>(unit->digits) - digits.size(), '0');
        while (digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    out += ' ';
    out += unit->name;
    return out;
}

// Searches the parsers' own tables, so a unit added there is recognised here too.
bool is_unit_name(std::string_view word) {
    for (const auto& u : kDurationUnits)
        if (u.name == word) return true;
    for (const auto& u : kFrequencyUnits)
        if (u.name == word) return true;
    return false;
}

}  // namespace brindle::sim
