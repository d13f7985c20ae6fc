/*
 * Small text helpers shared by the parsers and their error messages.
 */
#include "sim/signal/text_util.h"

#include <sstream>

namespace brindle::sim {

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string format_number(double value) {
    std::ostringstream out;
    // Ten significant digits, so 0.1 prints as "0.1" and not with its binary rounding error.
    out.precision(10);
    out << value;
    return out.str();
}

std::string printable(std::string_view text, std::size_t max_chars) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    std::size_t shown = 0;
    for (char ch : text) {
        // The limit counts input bytes, not output: an escaped byte adds four characters but
        // counts once. Text of exactly max_chars gets no dots.
        if (shown == max_chars) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(ch);
        // The backslash is escaped too, so a "\x" in the result can only come from an escape.
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += ch;
        }
        ++shown;
    }
    return out;
}

std::string quoted(std::string_view text, std::size_t max_chars) {
    std::string out = "'";
    out += printable(text, max_chars);
    out += '\'';
    return out;
}

}  // namespace brindle::sim
