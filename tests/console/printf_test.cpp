// Formatted output: every directive and its width and fill, the texts handed to the raw writer, the
// bad and cut-short directives, and number fields wider than the conversion buffer.
#include "tests/console/printf_fixture.h"

namespace brindle::test {
namespace {

using model::Arg;
constexpr uint32_t u(int64_t v) { return static_cast<uint32_t>(v); }
std::string spaces(size_t n) { return std::string(n, ' '); }
std::string zeros(size_t n) { return std::string(n, '0'); }

struct Row {
    std::string fmt;
    std::vector<Arg> args;
    std::string expected;
};

TEST_F(PrintfTest, EveryDirectiveWithItsWidthAndFill) {
    using namespace std::string_literals;
    const std::vector<Row> rows = {
        {"%d", {0u}, "0"},
        {"%d", {u(-1)}, "-1"},
        {"%d", {u(-2147483648LL)}, "-2147483648"},
        {"%i", {u(-77)}, "-77"},
        {"%i", {0x80000000u}, "-2147483648"},
        {"%d", {2147483647u}, "2147483647"},
        {"%d", {1000000000u}, "1000000000"},
        {"%u", {4294967295u}, "4294967295"},
        {"%u", {4000000000u}, "4000000000"},
        {"%u", {0u}, "0"},
        {"%x", {0xFFFFFFFFu}, "ffffffff"},
        {"%x", {0x10000000u}, "10000000"},
        {"%X", {0xABu}, "ab"},
        {"%p", {0x20000200u}, "20000200"},
        {"%x", {0u}, "0"},
        {"%5d", {42u}, "   42"},
        {"%05d", {42u}, "00042"},
        {"%5d", {u(-42)}, "  -42"},
        {"%05d", {u(-42)}, "-0042"},
        {"%3d", {u(-5)}, " -5"},
        {"%03d", {u(-5)}, "-05"},
        {"%2d", {u(-5)}, "-5"},
        {"%1d", {5u}, "5"},
        {"%0d", {5u}, "5"},
        {"%2d", {123u}, "123"},
        {"%15d", {5u}, spaces(14) + "5"},
        {"%16d", {5u}, "5"},
        {"%16d", {12u}, spaces(14) + "12"},
        {"%16d", {u(-5)}, spaces(14) + "-5"},
        {"%016d", {u(-5)}, "-" + zeros(14) + "5"},
        {"%17d", {u(-5)}, "-5"},
        {"%015u", {7u}, zeros(14) + "7"},
        {"%016u", {7u}, "7"},
        {"%08x", {0xABCu}, "00000abc"},
        {"%8x", {0xABCu}, "     abc"},
        {"%00005d", {42u}, "00042"},
        {"%10d", {5u}, spaces(9) + "5"},  // "1" then "0": space fill
        {"%010d", {5u}, zeros(9) + "5"},
        {"%4294967301d", {123u}, "  123"},  // width digits wrap modulo 2^32: width 5
        {"%5s", {"abc"s}, "abc  "},
        {"%05s", {"abc"s}, "abc  "},
        {"%2s", {"abc"s}, "abc"},
        {"%3s", {""s}, "   "},
        {"%20s|", {"ab"s}, "ab" + spaces(18) + "|"},  // a string's width has no upper limit
        {"%s%s", {""s, ""s}, ""},
        {"%c", {0x41u}, "A"},
        {"%c", {0x141u}, "A"},
        {"%5c", {0x42u}, "B"},
        {"<%c>", {0u}, "<>"},
        {"%c", {0x0Au}, "\r\n"},
        {"%%", {}, "%"},
        {"%5%", {}, "%"},
        {"%d%%", {50u}, "50%"},
        {"%q", {}, "ERROR"},
        {"%D", {}, "ERROR"},
        {"%U%S%C%P%d", {9u}, "ERRORERRORERRORERROR9"},  // upper case is no conversion and takes no value
        {"Time between edges: %d milliseconds\r", {1234u}, "Time between edges: 1234 milliseconds\r"},
        {"%d %d %d %d %d", {1u, 2u, 3u, 4u, 5u}, "1 2 3 4 5"},
        {"abc%", {}, "abcERROR"},
        {"%-5d %d", {7u}, "ERROR5d 7"},
        {"%ld%d", {3u}, "ERRORd3"},
        {"a\nb", {}, "a\r\nb"},
        {"[%s]", {"x\ny"s}, "[x\r\ny]"},
        {"", {}, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("format \"" + visible(r.fmt) + "\"");
        const Printed p = print(r.fmt, r.args);
        EXPECT_EQ(visible(p.line), visible(r.expected)) << "image";
        EXPECT_EQ(visible(model::line(r.fmt, r.args)), visible(r.expected)) << "model";
        EXPECT_EQ(p.texts, model::writes(r.fmt, r.args)) << "texts handed to the raw writer";
    }
}

TEST_F(PrintfTest, TextGoesToTheWriterFromWhereItLies) {
    // Literal runs are written from the format itself, a string from where it lies, each in one call;
    // a number is built first and written in one call; string fill costs one call per space.
    const std::string fmt = "ab%scd%4s|%d\n";
    const uint32_t f = 0x20002000;
    const uint32_t s1 = 0x20003000, s2 = 0x20003010;
    b().write_bytes(s1, "xy", 3);
    b().write_bytes(s2, "z", 2);
    b().write_bytes(f, fmt.c_str(), fmt.size() + 1);
    b().clear_logs();
    std::vector<RawWrite> calls;
    {
        WriteRecorder rec(b());
        b().call("UARTprintf", {f, s1, s2, 42});
        for (const auto& c : rec.calls())
            if (!c.bytes.empty()) calls.push_back(c);
    }
    ASSERT_EQ(calls.size(), 10u);
    const std::vector<std::pair<uint32_t, std::string>> direct = {{f, "ab"}, {s1, "xy"}, {f + 4, "cd"}, {s2, "z"}};
    for (size_t i = 0; i < direct.size(); ++i) {
        EXPECT_EQ(calls[i].ptr, direct[i].first) << "call " << i;
        EXPECT_EQ(calls[i].bytes, direct[i].second) << "call " << i;
    }
    for (size_t i = 4; i < 7; ++i) EXPECT_EQ(calls[i].bytes, " ") << "one call per fill space";
    EXPECT_EQ(calls[7].ptr, f + 9);
    EXPECT_EQ(calls[7].bytes, "|");
    EXPECT_EQ(calls[8].bytes, "42");
    EXPECT_TRUE(calls[8].ptr < 0x20000200) << "a number is built in a buffer on the stack";
    EXPECT_EQ(calls[9].ptr, f + 12);
    EXPECT_EQ(calls[9].bytes, "\n");
    EXPECT_EQ(rom_chars(), "abxycdz   |42\r\n");
}

TEST_F(PrintfTest, LiteralTextCostsOneWrite) {
    WriteRecorder rec(b());
    const uint32_t f = texts_.put("no directives here, just text\n");
    b().call("UARTprintf", {f});
    ASSERT_EQ(rec.calls().size(), 1u) << "a format without directives is a single write";
    EXPECT_EQ(rec.calls()[0].ptr, f);
    EXPECT_EQ(rec.calls()[0].bytes, "no directives here, just text\n");
}

TEST_F(PrintfTest, TheReportLineReachesTheWire) {
    const std::string expected = "Time between edges: 1234 milliseconds\r";
    print("Time between edges: %d milliseconds\r", {1234u});
    b().run_for(1400 * (expected.size() + 2));
    EXPECT_EQ(visible(uart_text()), visible(expected)) << "one carriage return and no line feed at the end";
}

TEST_F(PrintfTest, AFormatCutShortAfterItsPercentWritesErrorAndReadsNothingPastItsNul) {
    // Each format is placed so that its NUL is the last byte of RAM: a read past it is a bus fault.
    using namespace std::string_literals;
    const std::vector<Row> cut = {
        {"abc%", {}, "abcERROR"},
        {"abc%12", {}, "abcERROR"},
        {"%", {}, "ERROR"},
        {"%0", {}, "ERROR"},
        {"x%4294967296", {}, "xERROR"},
        {"%d%", {8u}, "8ERROR"},
        {"%5s%07", {"ab"s}, "ab   ERROR"},
    };
    for (const auto& [fmt, args, expected] : cut) {
        SCOPED_TRACE("format \"" + fmt + "\"");
        const uint32_t at = kRamEnd - 1 - static_cast<uint32_t>(fmt.size());
        const Printed p = print(fmt, args, at);
        EXPECT_EQ(b().parked(), sim::Parked::No);
        EXPECT_EQ(p.line, expected) << "image";
        EXPECT_EQ(model::line(fmt, args), expected) << "model";
    }
}

TEST_F(PrintfTest, NumberFieldsWiderThanTheBufferAreWrittenWholeAndNothingElseIsTouched) {
    // Widths 17 to 25 (decimal) and 17 to 22 (hexadecimal) are where the fill no longer fits the
    // 16-character buffer; the neighbouring widths show where the fill starts and stops. A value
    // printed after the field shows that the argument list survived.
    struct Value {
        char conv;
        uint32_t v;
    };
    const std::vector<Value> values = {{'d', 123},        {'d', u(-12)},     {'d', 99999},       {'d', u(-1000000)},
                                       {'i', 2147483647}, {'d', 0x80000000}, {'u', 4294967295u}, {'u', 100},
                                       {'x', 0xABC},      {'X', 0x12345},    {'p', 0xFFFFFFFF},  {'x', 0x1000000}};
    int wide = 0;
    for (const auto& val : values) {
        const bool hex = val.conv == 'x' || val.conv == 'X' || val.conv == 'p';
        for (uint32_t w = 15; w <= (hex ? 23u : 26u); ++w)
            for (const char* fill : {"", "0"}) {
                const std::string fmt = std::string("[%") + fill + std::to_string(w) + val.conv + "]%d|";
                SCOPED_TRACE("format \"" + fmt + "\" value " + std::to_string(val.v));
                const std::vector<Arg> args = {val.v, 0x5A5Au};
                const Printed p = print(fmt, args);
                EXPECT_EQ(p.line, model::line(fmt, args));
                if (p.line.size() - std::string("[]23130|").size() > 16) ++wide;  // a filled field past 16
            }
    }
    EXPECT_GT(wide, 40) << "the cases hardly reach the fields that overflow the buffer";

    // A few written out in full.
    EXPECT_EQ(print("%25d", {u(-2147483648LL)}).line, spaces(14) + "-2147483648");
    EXPECT_EQ(print("%025d", {u(-2147483648LL)}).line, "-" + zeros(14) + "2147483648");
    EXPECT_EQ(print("%024u", {4294967295u}).line, zeros(14) + "4294967295");
    EXPECT_EQ(print("%17d", {123u}).line, spaces(14) + "123");
    EXPECT_EQ(print("%022x", {0xFFFFFFFFu}).line, zeros(14) + "ffffffff");
    EXPECT_EQ(print("%17x", {0xABCu}).line, spaces(14) + "abc");
    EXPECT_EQ(print("%26d", {u(-2147483648LL)}).line, "-2147483648") << "fill of 15: no fill at all";
}

}  // namespace
}  // namespace brindle::test
