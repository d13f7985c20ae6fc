#pragma once
// Reading back what a batch debugger printed: the tests have gdb print `printf "TAG %u %u ...\n"`
// lines and take the numbers after each tag.
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/regex.h"

namespace brindle::gdb_test {

// The values printed after `tag`, one vector per line, in order.
inline std::vector<std::vector<unsigned long>> tagged(const std::string& out, const std::string& tag) {
    std::vector<std::vector<unsigned long>> rows;
    const std::regex line("(^|\n)" + tag + "((?: \\d+)+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        std::vector<unsigned long> row;
        std::istringstream values((*it)[2].str());
        for (unsigned long v; values >> v;) row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace brindle::gdb_test
