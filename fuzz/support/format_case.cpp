/*
 * Decodes raw fuzzer bytes into one formatter call, and renders such a call for a report. The
 * decoder reads the value words first, splits the remaining text at NULs, then walks the format so
 * that slots and arguments line up with its conversions.
 */
#include "fuzz/support/format_case.h"

#include <algorithm>
#include <string_view>

namespace brindle::fuzz {
namespace {

bool takes_word(char c) { return c == 'c' || c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'p'; }

}  // namespace

std::optional<FormatCase> make_format_case(const uint8_t* data, size_t size, uint32_t max_string_field) {
    Bytes in(data, size);
    FormatCase c;
    uint32_t words[kValueSlots];
    for (auto& w : words) w = in.word();

    const auto rest = in.rest();
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    // With no NUL, find gives npos and min makes it the text's size: all the rest is format, and
    // the loop below does not run.
    const size_t fmt_end = std::min(text.find('\0'), text.size());
    std::string_view format = text.substr(0, fmt_end);
    std::vector<std::string_view> strings;
    for (size_t at = fmt_end + 1; at < text.size();) {
        const size_t end = std::min(text.find('\0', at), text.size());
        strings.push_back(text.substr(at, end - at));
        at = end + 1;
    }

    // Walk the directives: "%", width digits, one conversion character (or the format's end).
    size_t slot = 0, next_string = 0;
    for (size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        const size_t start = i++;
        uint32_t width = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            width = width * 10 + static_cast<uint32_t>(format[i++] - '0');
        if (i == format.size()) break;  // cut short by the end: takes no value
        const char conv = format[i++];
        // Both characters are consumed by now, so in "%%d" the second % opens no directive and the
        // d is plain text.
        if (!takes_word(conv) && conv != 's') continue;
        // Tested before the width, so a ninth directive that is too wide is cut off, not refused.
        if (slot == kValueSlots) {
            format = format.substr(0, start);
            break;
        }
        if (conv == 's') {
            if (width > max_string_field) return std::nullopt;
            c.is_string[slot] = true;
            // The index is the size before the push below. The slot's input word goes unused: in
            // "%s%d" the d takes words[1], not words[0].
            c.words[slot] = static_cast<uint32_t>(c.strings.size());
            const std::string_view s = next_string < strings.size() ? strings[next_string] : std::string_view{};
            ++next_string;
            c.strings.emplace_back(s);
            c.args.emplace_back(std::string(s));
        } else {
            c.words[slot] = words[slot];
            c.args.emplace_back(words[slot]);
        }
        ++slot;
    }
    for (size_t k = slot; k < kValueSlots; ++k) c.words[k] = words[k];  // passed, never taken
    c.format = std::string(format);
    return c;
}

// Lists args only, so words no conversion took do not appear.
std::string describe(const FormatCase& c) {
    std::string out = "format \"" + visible(c.format) + "\"\nvalues:";
    for (const auto& a : c.args) {
        if (const auto* w = std::get_if<uint32_t>(&a))
            out += " " + hex(*w);
        else
            out += " \"" + visible(std::get<std::string>(a)) + "\"";
    }
    return out;
}

}  // namespace brindle::fuzz
