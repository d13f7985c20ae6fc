// The formatter against the host C library on the conversions where the two define the same text,
// over seeded random formats and values.
//
// Where they agree, and why the cases stay inside it:
//  - d, i, u, x with a width and an optional leading 0: the same text as long as the fill count
//    (width - digits - sign) is at most 14; from 15 up the console drops the fill while the C library
//    pads. Negative values with zero fill agree ("-0042").
//  - X and p are left out: the console writes lower case with no prefix.
//  - c without a width: both write the low 8 bits of the value; the console ignores a width where
//    the C library pads. A NUL character sends nothing on the line.
//  - s: the console left-aligns its field, so the C library is given the "-" flag; zero fill is
//    left out (the C library does not define it for strings).
//  - %% only bare; a width on it means nothing to the C library.
// The line the C text would make is that text with each NUL dropped and each line feed sent as
// carriage return, line feed, which is what the raw writer does.
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "tests/console/printf_fixture.h"

namespace brindle::test {
namespace {

using model::Arg;

// Small, fixed-sequence generator, so a failing case can be named by its seed and index.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint32_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
    uint32_t below(uint32_t n) { return next() % n; }
    bool one_in(uint32_t n) { return below(n) == 0; }

private:
    uint64_t s_;
};

struct Case {
    std::string fmt;  // for the console
    std::vector<Arg> args;
    std::string c_text;  // what the C library made of the same directives
};

std::string c_format(const std::string& piece_fmt, char conv, const Arg* arg) {
    char buf[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    int n = 0;
    const char* f = piece_fmt.c_str();
    switch (conv) {
        case 'd':
        case 'i': n = std::snprintf(buf, sizeof buf, f, static_cast<int32_t>(std::get<uint32_t>(*arg))); break;
        case 'u':
        case 'x': n = std::snprintf(buf, sizeof buf, f, static_cast<unsigned>(std::get<uint32_t>(*arg))); break;
        case 'c': n = std::snprintf(buf, sizeof buf, f, static_cast<int>(std::get<uint32_t>(*arg))); break;
        case 's': n = std::snprintf(buf, sizeof buf, f, std::get<std::string>(*arg).c_str()); break;
        default: n = std::snprintf(buf, sizeof buf, f); break;
    }
#pragma GCC diagnostic pop
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) throw std::runtime_error("snprintf failed on " + piece_fmt);
    return std::string(buf, static_cast<size_t>(n));  // a %c of 0 leaves a NUL inside
}

std::string literal(Rng& r) {
    std::string s;
    for (uint32_t n = r.below(7); n > 0; --n) {
        if (r.one_in(12)) {
            s.push_back('\n');
            continue;
        }
        char c = static_cast<char>(0x20 + r.below(0x5F));
        s.push_back(c == '%' ? '#' : c);
    }
    return s;
}

uint32_t value(Rng& r) {
    static constexpr uint32_t kEdges[] = {0,          1,         9,          10,         15,         16,
                                          99,         100,       255,        256,        0x7FFFFFFF, 0x80000000,
                                          0xFFFFFFFF, 999999999, 1000000000, 0x0FFFFFFF, 0x10000000, 0xFFFFFFF6};
    switch (r.below(4)) {
        case 0: return kEdges[r.below(std::size(kEdges))];
        case 1: return r.below(100);
        case 2: return 0u - r.below(100);
        default: {
            const uint32_t v = r.next() ^ (r.next() << 16);
            return v >> r.below(32);  // every magnitude, not just ten-digit ones
        }
    }
}

Case make_case(Rng& r) {
    Case c;
    for (uint32_t pieces = 1 + r.below(3); pieces > 0; --pieces) {
        const std::string lit = literal(r);
        std::string ours = lit, theirs = lit;
        std::optional<Arg> arg;
        char conv = '%';
        switch (r.below(7)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                conv = "diux"[r.below(4)];
                const uint32_t v = value(r);
                arg = v;
                const bool minus = (conv == 'd' || conv == 'i') && static_cast<int32_t>(v) < 0;
                char digits[16];
                const uint32_t mag = minus ? 0u - v : v;
                const int d = std::snprintf(digits, sizeof digits, conv == 'x' ? "%x" : "%u", mag);
                std::string flags_width;
                if (!r.one_in(4)) {
                    const uint32_t width = r.below(static_cast<uint32_t>(d) + (minus ? 1 : 0) + 15);  // fill <= 14
                    if (r.one_in(2)) flags_width = "0";
                    if (width) flags_width += std::to_string(width);
                }
                ours += "%" + flags_width + conv;
                theirs += "%" + flags_width + conv;
                break;
            }
            case 4:
                conv = 'c';
                arg = r.one_in(3) ? r.below(256) : r.next();
                ours += "%c";
                theirs += "%c";
                break;
            case 5: {
                conv = 's';
                std::string s;
                for (uint32_t n = r.below(9); n > 0; --n)
                    s.push_back(r.one_in(10) ? '\n' : static_cast<char>(0x20 + r.below(0x5F)));
                arg = s;
                const std::string width = r.one_in(3) ? "" : std::to_string(r.below(21));
                ours += "%" + width + "s";
                theirs += "%-" + width + "s";
                break;
            }
            default:
                ours += "%%";
                theirs += "%%";
                break;
        }
        c.fmt += ours;
        if (arg) c.args.push_back(*arg);
        c.c_text += c_format(theirs, conv, arg ? &*arg : nullptr);
    }
    if (r.one_in(3)) {  // a literal tail after the last directive
        const std::string tail = literal(r);
        c.fmt += tail;
        c.c_text += tail;
    }
    return c;
}

std::string describe(const Case& c) {
    std::string s = "format \"" + visible(c.fmt) + "\" values (";
    for (size_t i = 0; i < c.args.size(); ++i) {
        if (i) s += ", ";
        if (const auto* w = std::get_if<uint32_t>(&c.args[i]))
            s += std::to_string(*w) + " = " + std::to_string(static_cast<int32_t>(*w));
        else
            s += "\"" + visible(std::get<std::string>(c.args[i])) + "\"";
    }
    return s + ")";
}

TEST_F(PrintfTest, AgreesWithTheHostCLibraryWhereBothDefineTheText) {
    constexpr uint64_t kSeed = 0xB41D1E;
    constexpr int kCases = 3000;
    Rng rng(kSeed);
    int mismatches = 0;
    for (int i = 0; i < kCases && mismatches == 0; ++i) {
        const Case c = make_case(rng);
        // The C text may hold a NUL for each %c of 0; on the line each is simply absent.
        std::string wire;
        for (char ch : c.c_text)
            if (ch != '\0') wire += model::on_line(std::string(1, ch));
        const std::string got = print(c.fmt, c.args).line;
        const std::string modelled = model::line(c.fmt, c.args);
        if (got != wire || modelled != wire) {
            ++mismatches;
            ADD_FAILURE() << "case " << i << " of seed 0x" << std::hex << kSeed << std::dec << ": " << describe(c)
                          << "\n  C library: \"" << visible(wire) << "\"\n  image:     \"" << visible(got)
                          << "\"\n  model:     \"" << visible(modelled) << "\"";
        }
        if (HasFailure()) break;  // report the first case only
    }
}

}  // namespace
}  // namespace brindle::test
