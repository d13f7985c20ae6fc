#pragma once

#include <string>
#include <string_view>

namespace brindle::sim {

// Space, tab, CR, LF, VT, FF: the characters that separate tokens in our text inputs.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The byte-order mark some editors put at the start of a UTF-8 text file; readers skip it there.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view trim(std::string_view text);

// Text from a file or the command line, made safe to embed in a one-line error message: wrapped in
// single quotes, control and non-ASCII bytes shown as \xNN, and cut short (with "...") when long.
// A double in its shortest readable form ("0.5", "1e-07"), for messages.
std::string format_number(double value);

std::string quoted(std::string_view text, std::size_t max_chars = 40);

// The same escaping and shortening without the quotes.
std::string printable(std::string_view text, std::size_t max_chars = 40);

}  // namespace brindle::sim
