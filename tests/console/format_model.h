#pragma once
// A model of the console's formatter, written from its rules, not from the firmware: which texts it
// hands to the raw writer for a format and its values, and what the raw writer then puts on the line.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindle::test::model {

// One value after the format: a 32-bit word, or the text a string conversion's pointer points to.
using Arg = std::variant<uint32_t, std::string>;

// The texts handed to the raw writer, in order, one per call (a text may hold a NUL, for the
// character conversion of 0). Calls that would hand over nothing (an empty literal run, an empty
// string) are left out: they change nothing on the line. A directive cut short by the end of
// the format writes "ERROR" and formatting ends there. Throws std::invalid_argument when the values
// do not match the conversions (a fault in the test, not in the image).
std::vector<std::string> writes(std::string_view format, std::span<const Arg> args);

// What one raw write puts on the line: its characters up to the first NUL, each line feed preceded
// by a carriage return.
std::string on_line(std::string_view text);

// The whole line a format and its values produce.
std::string line(std::string_view format, std::span<const Arg> args);

// The fill a number field of width w gets, in the closed form: F = w - digits - sign, placed only
// when 1 <= F <= 14; 0 when none is placed.
unsigned fill_count(uint32_t width, unsigned digits, bool minus);

}  // namespace brindle::test::model
