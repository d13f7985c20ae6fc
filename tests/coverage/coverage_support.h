#pragma once
// Runs of the real image with the execution recorder attached, and readers for what comes out:
// lcov tracefiles, collapsed stacks, the output of other programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/elf/line_table.h"
#include "sim/signal/periodic.h"
#include "sim/trace/execution_recorder.h"
#include "sim/trace/lcov_tracefile.h"
#include "tests/common/child_process.h"
#include "tests/common/temp_dir.h"

namespace brindle::coverage_test {

using sim::Board;
using sim::ExecutionRecorder;
inline constexpr uint64_t kHz = 16'000'000;
inline constexpr int64_t kMs = 1'000'000'000;  // picoseconds

// The board running the image with a square wave of `period_ps` on PF0, a recorder attached
// before the first instruction.
struct RecordedRun {
    explicit RecordedRun(int64_t period_ps, ExecutionRecorder::Grain grain = ExecutionRecorder::Grain::Block,
                         bool warp = true, bool exact = false, const std::string& image = BRINDLE_ELF)
        : board(image), lines(sim::LineTable::load(image)) {
        board.set_logging(false);
        board.set_idle_warp(warp);
        if (exact) board.set_exact(true);
        board.set_input(std::make_unique<sim::PeriodicSource>(period_ps, 0.5));
        recorder = std::make_unique<ExecutionRecorder>(board, grain, lines.empty() ? nullptr : &lines);
        board.on_exception([this](uint64_t, unsigned exc, bool enter) { recorder->exception(exc, enter); });
    }
    void run_ms(uint64_t ms) {
        board.run_for(ms * kHz / 1000);
        recorder->settle();
    }
    // Runs for about ms, then on to the start of the next report's print: a point that does not
    // depend on how the board slices its run (exact or by blocks, warp or not).
    void run_to_print(uint64_t ms) {
        board.run_for(ms * kHz / 1000);
        ASSERT_TRUE(board.run_to("UARTprintf", kHz / 100)) << "no report within 10 ms";
        recorder->settle();
    }
    std::string tracefile(sim::CoverageSummary* summary = nullptr) {
        return sim::lcov_tracefile(board.image(), lines, recorder->coverage(), "brindle", summary);
    }
    size_t reports() {
        size_t n = 0;
        for (const auto& c : board.uart(0).sent()) n += c.value == '\r';
        return n;
    }

    Board board;
    sim::LineTable lines;
    std::unique_ptr<ExecutionRecorder> recorder;
};

// One source file's records in a tracefile.
struct LcovFile {
    std::map<unsigned, uint64_t> lines;         // DA
    std::map<std::string, unsigned> functions;  // FN: name -> line
    std::map<std::string, uint64_t> entered;    // FNDA
    struct Branch {
        unsigned block, branch;
        std::string taken;  // a count, or "-" when the code never ran
    };
    std::map<unsigned, std::vector<Branch>> branches;  // BRDA by line
};

inline std::map<std::string, LcovFile> parse_lcov(const std::string& text) {
    std::map<std::string, LcovFile> files;
    std::istringstream in(text);
    std::string line;
    LcovFile* cur = nullptr;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        const std::string key = line.substr(0, colon), value = colon == std::string::npos ? "" : line.substr(colon + 1);
        if (key == "SF") cur = &files[value];
        if (!cur) continue;
        if (key == "DA") cur->lines[std::stoul(value)] = std::stoull(value.substr(value.find(',') + 1));
        if (key == "FN") cur->functions[value.substr(value.find(',') + 1)] = static_cast<unsigned>(std::stoul(value));
        if (key == "FNDA") cur->entered[value.substr(value.find(',') + 1)] = std::stoull(value);
        if (key == "BRDA") {
            unsigned l = 0, b = 0, br = 0;
            char taken[32] = {};
            if (std::sscanf(value.c_str(), "%u,%u,%u,%31s", &l, &b, &br, taken) == 4)
                cur->branches[l].push_back({b, br, taken});
        }
    }
    return files;
}

// The first line of a source file that contains `text` (1-based), or 0.
inline unsigned line_containing(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::string line;
    for (unsigned n = 1; std::getline(in, line); ++n)
        if (line.find(text) != std::string::npos) return n;
    return 0;
}

struct CommandResult {
    int status = -1;
    std::string out;  // standard output and error together
};

// Runs an outside program (argv[0] a path or a name on PATH), bounded in wall time.
inline CommandResult run_command(std::vector<std::string> argv) {
    if (argv[0].find('/') == std::string::npos) argv.insert(argv.begin(), "/usr/bin/env");
    test::ChildProcess p(std::move(argv));
    CommandResult r;
    if (!p.wait_exit()) {
        r.out = "timed out: " + p.out() + p.err();
        return r;
    }
    r.status = p.status();
    r.out = p.out() + p.err();
    return r;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
}

inline std::string fmt_hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

inline std::string app_source() { return std::string(BRINDLE_SOURCE_DIR) + "/firmware/brindle.cpp"; }

}  // namespace brindle::coverage_test
