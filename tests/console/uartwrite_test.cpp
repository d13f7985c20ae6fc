// Raw output: the characters handed to the ROM's character output and the count returned.
#include "tests/console/console_fixture.h"

namespace brindle::test {
namespace {

struct WriteCase {
    const char* what;
    std::string text;  // placed in RAM (with a NUL after it)
    uint32_t len;
    std::string sent;  // characters handed to the character output
    uint32_t returned;
    uint32_t at = 0;  // when set, the pointer passed instead of the text's address
};

TEST_F(ConsoleTest, RawWriteSendsEachCharacterAndExpandsOnlyLineFeeds) {
    using namespace std::string_literals;
    const std::vector<WriteCase> cases = {
        {"three characters", "abc", 3, "abc", 3},
        {"a line feed gets a carriage return first", "a\nb", 3, "a\r\nb", 3},
        {"a NUL ends the write uncounted", "ab\0cd"s, 5, "ab", 2},
        {"length 0 reads nothing", "", 0, "", 0, 0x30000000 /* unmapped */},
        {"length 0 on real text", "abc", 0, "", 0},
        {"the length caps the text", "abcde", 3, "abc", 3},
        {"a single line feed", "\n", 1, "\r\n", 1},
        {"a carriage return is sent once, unchanged", "\r\n", 2, "\r\r\n", 2},
        {"other control characters pass untouched", "\t\x1b\x7f\xff", 4, "\t\x1b\x7f\xff", 4},
        {"a length past the text stops at its NUL", "xy", 1000, "xy", 2},
    };
    bind();
    RamTexts texts(b());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        b().clear_logs();
        texts.clear();
        const uint32_t ptr = c.at ? c.at : texts.put(c.text);
        const uint32_t got = b().call("UARTwrite", {ptr, c.len});
        EXPECT_EQ(visible(rom_chars()), visible(c.sent));
        EXPECT_EQ(got, c.returned);
        for (const auto& call : b().rom_log()) EXPECT_EQ(call.name, "RomUartWriteChar");
        EXPECT_EQ(b().parked(), sim::Parked::No);
    }
}

TEST_F(ConsoleTest, RawWriteReachesTheLineInOrder) {
    bind();
    RamTexts texts(b());
    const std::string text = "line one\nline two\r\n";
    const uint32_t n = b().call("UARTwrite", {texts.put(text), static_cast<uint32_t>(text.size())});
    EXPECT_EQ(n, text.size());
    // Each character leaves the shift register about 1390 cycles after the one before.
    b().run_for(25 * 1400);
    EXPECT_EQ(visible(uart_text()), visible("line one\r\nline two\r\r\n"));
}

}  // namespace
}  // namespace brindle::test
