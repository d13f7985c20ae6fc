#pragma once
// One formatter call made from fuzzer bytes: a format and the values its conversions take.
//
// Input layout: 8 little-endian words (the values of the word-taking conversions, by position), then
// the format up to the first NUL, then the string values, each ended by a NUL (missing ones are
// empty). The formatter is called with a fixed count of 8 values, so a format is cut before its ninth
// value-taking directive; a string conversion wider than the limit is refused (the field has no upper
// limit, and a four-billion-space field would only measure the writer's speed).
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "tests/console/format_model.h"

namespace brindle::fuzz {

inline constexpr size_t kValueSlots = 8;

struct FormatCase {
    std::string format;                  // without its NUL
    std::vector<test::model::Arg> args;  // in the order the conversions take them
    // For each of the 8 slots: the word, or the index into strings.
    uint32_t words[kValueSlots] = {};
    bool is_string[kValueSlots] = {};
    std::vector<std::string> strings;
};

// The case the bytes describe, or nothing when they describe no bounded case.
std::optional<FormatCase> make_format_case(const uint8_t* data, size_t size, uint32_t max_string_field);

// The case as a readable report: format, values.
std::string describe(const FormatCase& c);

}  // namespace brindle::fuzz
