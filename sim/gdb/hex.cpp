/*
 * Converts between bytes or numbers and hexadecimal text. Byte strings keep memory order, two
 * digits each, while numbers are written with the most significant digit first. The parsers refuse
 * the whole text at the first bad character and never return a partial result.
 */
#include "sim/gdb/hex.h"

#include "sim/hex_digit.h"

namespace brindle::sim::gdb {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

void append_hex(std::string& out, const void* data, std::size_t len) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < len; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0xF]);
    }
}

std::string to_hex(const void* data, std::size_t len) {
    std::string s;
    s.reserve(2 * len);
    append_hex(s, data, len);
    return s;
}

std::optional<std::vector<uint8_t>> bytes_from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return bytes;
}

// Sixteen digits fill 64 bits exactly, so the shifts below cannot push a digit out.
std::optional<uint64_t> number_from_hex(std::string_view text) {
    if (text.empty() || text.size() > 16) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    return v;
}

std::optional<uint32_t> u32_from_hex(std::string_view text) {
    // Leading zeros are harmless; only the value has to fit.
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    const auto v = number_from_hex(text);
    if (!v || *v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

std::string hex_number(uint64_t value) {
    std::string s;
    // The body runs once even for 0, which gives "0". Low digits come first, hence the insertion
    // at the front: 0x1f makes "f", then "1f".
    do {
        s.insert(s.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value);
    return s;
}

}  // namespace brindle::sim::gdb
