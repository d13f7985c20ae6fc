#pragma once
// Coverage as an lcov tracefile, the text format genhtml renders and `lcov -a` merges: for every
// source file of the image its functions (FN, FNDA: times entered), its conditional branches and IT
// blocks (BRDA: taken and not taken, "-" where the code never ran) and its lines (DA: how often the
// line's code ran; a line whose code sits in several places counts its busiest place).
#include <string>

#include "sim/trace/execution_recorder.h"

namespace brindle::sim {

class ElfImage;
class LineTable;

struct CoverageSummary {
    size_t lines = 0, lines_hit = 0;
    size_t functions = 0, functions_hit = 0;
    size_t branches = 0, branches_hit = 0;
};

// test_name labels the records (letters, digits and underscores).
std::string lcov_tracefile(const ElfImage& image, const LineTable& lines, const CoverageCounts& counts,
                           const std::string& test_name, CoverageSummary* summary = nullptr);

}  // namespace brindle::sim
