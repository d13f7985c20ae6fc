/*
 * Computes the expected output of a format in two stages. The first walks the format once, turning
 * literal runs and directives into a list of separate texts and drawing values in order from a
 * cursor. The second expands each text on its own for the line and joins the results. Keeping the
 * texts separate matters because a NUL ends only the text that holds it.
 */
#include "tests/console/format_model.h"

#include <stdexcept>

namespace brindle::test::model {
namespace {

// Builds from the least significant digit by inserting at the front; the do-while makes 0 yield
// "0". The base must lie between 2 and 16.
std::string digits_of(uint32_t v, uint32_t base) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[v % base]);
        v /= base;
    } while (v != 0);
    return out;
}

// Holds a view and a position, so the caller's arguments must outlive it.
class Values {
public:
    explicit Values(std::span<const Arg> args) : args_(args) {}
    uint32_t word(char conv) {
        const Arg& a = next(conv);
        if (const auto* w = std::get_if<uint32_t>(&a)) return *w;
        throw std::invalid_argument(std::string("a text given to %") + conv);
    }
    const std::string& text() {
        const Arg& a = next('s');
        if (const auto* s = std::get_if<std::string>(&a)) return *s;
        throw std::invalid_argument("a word given to %s");
    }

private:
    const Arg& next(char conv) {
        if (i_ >= args_.size()) throw std::invalid_argument(std::string("no value left for %") + conv);
        return args_[i_++];
    }
    std::span<const Arg> args_;
    size_t i_ = 0;
};

// A number field by the closed-form rule: with space fill the fill, the sign, the digits; with zero
// fill the sign, the zeros, the digits.
std::string number(uint32_t word, char conv, uint32_t width, bool zero_fill) {
    const bool is_signed = conv == 'd' || conv == 'i';
    const bool minus = is_signed && static_cast<int32_t>(word) < 0;
    // Unsigned negation also covers 0x80000000, whose magnitude, 2147483648, does not fit an
    // int32_t.
    const uint32_t magnitude = minus ? 0u - word : word;
    const std::string digits = digits_of(magnitude, conv == 'd' || conv == 'i' || conv == 'u' ? 10 : 16);
    const std::string fill(fill_count(width, static_cast<unsigned>(digits.size()), minus), zero_fill ? '0' : ' ');
    const std::string sign = minus ? "-" : "";
    return zero_fill ? sign + fill + digits : fill + sign + digits;
}

}  // namespace

// The 64-bit difference can go negative instead of wrapping when the field is narrower than its
// number. Width 16 with one digit gives 15, hence no fill; with a minus sign it gives 14, which is
// placed.
unsigned fill_count(uint32_t width, unsigned digits, bool minus) {
    const int64_t f = int64_t{width} - digits - (minus ? 1 : 0);
    return f >= 1 && f <= 14 ? static_cast<unsigned>(f) : 0;
}

std::vector<std::string> writes(std::string_view format, std::span<const Arg> args) {
    format = format.substr(0, format.find('\0'));  // the format ends at its NUL
    std::vector<std::string> out;
    Values values(args);
    size_t i = 0;
    // The character at i, or the terminating NUL past the end.
    auto at = [&](size_t k) { return k < format.size() ? format[k] : '\0'; };
    while (at(i) != '\0') {
        // With no further percent sign, find returns npos, and min cuts the run at the end of the
        // format.
        const size_t run = std::min(format.find('%', i), format.size());
        if (run > i) out.emplace_back(format.substr(i, run - i));
        i = run;
        if (at(i) != '%') break;
        ++i;

        uint32_t width = 0;
        bool zero_fill = false;
        char c = at(i++);
        for (; c >= '0' && c <= '9'; c = at(i++)) {
            // Only a 0 met while the width is still 0 selects zero fill: in "%10d" the width is
            // already 1 when the 0 arrives, so the fill stays spaces.
            if (c == '0' && width == 0) zero_fill = true;
            width = width * 10 + static_cast<uint32_t>(c - '0');  // wraps modulo 2^32, as the width does
        }
        switch (c) {
            case 'c': out.emplace_back(1, static_cast<char>(values.word(c) & 0xFF)); break;  // may be a NUL
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'p': out.push_back(number(values.word(c), c, width, zero_fill)); break;
            case 's': {
                const std::string& s = values.text();
                if (!s.empty()) out.push_back(s);
                for (size_t n = s.size(); n < width; ++n) out.emplace_back(" ");
                break;
            }
            case '%': out.emplace_back("%"); break;
            default:
                // No value is consumed here, and scanning resumes after the offending character,
                // so "%-5d" gives "ERROR" and then the literal "5d".
                out.emplace_back("ERROR");
                if (c == '\0') return out;  // the directive ran into the end of the format
                break;
        }
    }
    return out;
}

std::string on_line(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\0') break;
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

std::string line(std::string_view format, std::span<const Arg> args) {
    std::string out;
    for (const auto& w : writes(format, args)) out += on_line(w);
    return out;
}

}  // namespace brindle::test::model
