// Recorded inputs replayed onto PF0: an edge-time list and a waveform dump give the reports their
// intervals call for, and --until-reports ends a run on a report boundary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace brindle::cli_test {
namespace {

// Rising edges at 10, 30, 37, 137 and 1137 ms: intervals of 20, 7, 100 and 1000 ms. The first
// edge's report measures from the timer's start during bring-up, so tests leave it out.
constexpr const char* kEdges = R"(# rising edges on PF0
10ms
30 ms
37ms

137ms
1.137 s
)";

// The same kind of signal in a dump, beside a second signal that would give no reports at all.
constexpr const char* kVcd = R"($timescale 1 us $end
$scope module top $end
$scope module probe $end
$var wire 1 ! edge $end
$var wire 1 " other $end
$upscope $end
$upscope $end
$enddefinitions $end
#0
$dumpvars
0!
1"
$end
#10000
1!
#12000
0!
0"
#30000
1!
#31000
0!
#37000
1!
#38000
0!
#137000
1!
#138000
0!
)";

struct Replay {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the fixture's path
    std::vector<long> after_first;
};

void PrintTo(const Replay& r, std::ostream* os) { *os << r.name; }

class ReplayTest : public ::testing::TestWithParam<Replay> {};

TEST_P(ReplayTest, GivesTheReportsOfItsIntervals) {
    TempDir dir;
    const std::string edges = dir.write("edges.txt", kEdges);
    const std::string vcd = dir.write("probe.vcd", kVcd);
    std::vector<std::string> args;
    for (const auto& a : GetParam().args) args.push_back(a == "@edges" ? edges : a == "@vcd" ? vcd : a);
    args.insert(args.end(), {"--serial", dir.file("out.bin")});
    const ToolResult r = run_tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<long> values = report_values(read_file(dir.file("out.bin")));
    ASSERT_FALSE(values.empty());
    values.erase(values.begin());
    EXPECT_EQ(values, GetParam().after_first);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ReplayTest,
    ::testing::Values(
        Replay{"EdgeList", {"--edges", "@edges", "--duration", "1.5s"}, {20, 7, 100, 1000}},
        Replay{
            "VcdByScopePath", {"--vcd-in", "@vcd", "--signal", "top.probe.edge", "--duration", "0.5s"}, {20, 7, 100}},
        Replay{"VcdByBareName", {"--vcd-in", "@vcd", "--signal", "edge", "--duration", "0.5s"}, {20, 7, 100}}),
    [](const auto& info) { return info.param.name; });

TEST(UntilReports, StopsRightAfterTheLastWantedReport) {
    TempDir dir;
    const ToolResult r = run_tool({"--edges", dir.write("edges.txt", kEdges), "--until-reports", "3", "--duration",
                                   "10s", "--serial", dir.file("out.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = read_file(dir.file("out.bin"));
    EXPECT_EQ(report_values(out).size(), 3u);
    EXPECT_EQ(out.back(), '\r') << "no character of a fourth report may follow";
    EXPECT_EQ(summary_number(r.err, "(\\d+) reports printed"), 3);
    // The third report (edge at 37 ms, then 34 characters of 86.9 us each) ends just after 40 ms;
    // a run cut at the end of a 10 ms slice instead would show 50 ms.
    const double board_s = summary_number(r.err, "board time ([0-9.]+) s");
    EXPECT_GT(board_s, 0.0399);
    EXPECT_LT(board_s, 0.0450) << "the run went on past the third report";
    EXPECT_EQ(summary_number(r.err, "(\\d+) edges sent"), 3);
}

TEST(UntilReports, EndsWhenTheSignalRunsOutFirst) {
    TempDir dir;
    const ToolResult r =
        run_tool({"--edges", dir.write("edges.txt", kEdges), "--until-reports", "50", "--serial", dir.file("out.bin")});
    // The count asked for was not reached: a failure, with the output still written in full.
    ASSERT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(report_values(read_file(dir.file("out.bin"))).size(), 5u);
    EXPECT_NE(r.err.find("input signal ended"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace brindle::cli_test
