#pragma once
// A bound console ready for formatted output, and a print helper that places a format and its values
// in RAM, calls the formatter, and gathers what it wrote.
#include <variant>

#include "tests/console/console_fixture.h"
#include "tests/console/format_model.h"

namespace brindle::test {

struct Printed {
    std::string line;                // characters handed to the character output
    std::vector<std::string> texts;  // texts handed to the raw writer (empty ones left out)
    std::vector<RawWrite> calls;
};

class PrintfTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        if (HasFatalFailure()) return;
        bind();
    }

    // Places the format (at fmt_at when given) and the string values in RAM and prints them. Every
    // call also checks that the formatter left its caller's registers, stack and RAM alone.
    Printed print(std::string_view fmt, const std::vector<model::Arg>& args, uint32_t fmt_at = 0) {
        texts_.clear();
        std::vector<uint32_t> words;
        if (fmt_at) {
            b().write_bytes(fmt_at, fmt.data(), fmt.size());
            b().write8(fmt_at + static_cast<uint32_t>(fmt.size()), 0);
            words.push_back(fmt_at);
        } else {
            words.push_back(texts_.put(fmt));
        }
        for (const auto& a : args)
            words.push_back(std::holds_alternative<uint32_t>(a) ? std::get<uint32_t>(a)
                                                                : texts_.put(std::get<std::string>(a)));
        b().clear_logs();
        Printed p;
        {
            WriteRecorder rec(b());
            const Returned r = call_marked("UARTprintf", words);
            EXPECT_EQ(hex_words(r.r4_r11), hex_words(markers())) << "callee-saved registers r4-r11 damaged";
            EXPECT_EQ(r.changed_above_sp, -1) << "the formatter wrote into its caller's memory";
            p.texts = rec.texts();
            p.calls = rec.calls();
        }
        p.line = rom_chars();
        return p;
    }

    RamTexts texts_{b()};
};

}  // namespace brindle::test
