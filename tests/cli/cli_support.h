#pragma once
// Files and text helpers the command-line suites share.
#include <gtest/gtest.h>

#include "tests/common/elf_file.h"
#include "tests/common/temp_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>
#include "tests/common/regex.h"

#include "tool_process.h"

namespace brindle::cli_test {

using brindle::test::TempDir;

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The numbers of "Time between edges: N milliseconds\r" reports, in order; the text must consist
// of whole reports and nothing else.
inline std::vector<long> report_values(const std::string& serial) {
    static const std::regex report("Time between edges: (\\d+) milliseconds\r");
    std::vector<long> values;
    auto it = std::sregex_iterator(serial.begin(), serial.end(), report);
    size_t covered = 0;
    for (; it != std::sregex_iterator(); ++it) {
        if (static_cast<size_t>(it->position()) != covered) break;
        values.push_back(std::stol((*it)[1]));
        covered += static_cast<size_t>(it->length());
    }
    if (covered != serial.size()) ADD_FAILURE() << "serial output is not a run of whole reports: " << serial;
    return values;
}

// A number from the summary on standard error, found by the regex's first group.
inline double summary_number(const std::string& err, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(err, m, std::regex(pattern))) {
        ADD_FAILURE() << "no match for /" << pattern << "/ in:\n" << err;
        return -1;
    }
    return std::stod(m[1]);
}

// Little-endian field access for reading and patching an ELF32 image.
using brindle::test::get16;
using brindle::test::get32;
using brindle::test::put32;

}  // namespace brindle::cli_test
