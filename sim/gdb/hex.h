#pragma once
// Hexadecimal as the debugger's remote protocol writes it: numbers in big-endian digits with no
// prefix, memory and register contents as two lower-case digits per byte in memory order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::sim::gdb {

void append_hex(std::string& out, const void* data, std::size_t len);
std::string to_hex(const void* data, std::size_t len);
inline std::string to_hex(std::string_view s) { return to_hex(s.data(), s.size()); }

// Pairs of digits to bytes; nothing for an odd count or any character that is not a digit.
std::optional<std::vector<uint8_t>> bytes_from_hex(std::string_view text);

// A number of 1 to 16 digits; nothing for an empty text, a stray character or more digits.
std::optional<uint64_t> number_from_hex(std::string_view text);

// A 32-bit address or length; nothing when it does not fit.
std::optional<uint32_t> u32_from_hex(std::string_view text);

// A number as the protocol writes one, without leading zeros.
std::string hex_number(uint64_t value);

}  // namespace brindle::sim::gdb
