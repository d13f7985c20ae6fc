// A signal on PF0 as fast as the pin shows (a level of one tick at the chip's fastest clock): the
// board spends real time on every edge, so a slice of board time can take longer in wall time than
// a stop signal may wait. The signal is obeyed where it arrives, not at the end of the slice.
// (Faster signals are refused before the run: errors_test.cpp.)
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli_support.h"

namespace brindle::cli_test {
namespace {

using namespace std::chrono_literals;

// The board runs in slices of this much board time between its looks at the world.
constexpr int64_t kSlicePs = 10'000'000'000;

struct FastInput {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const FastInput& c, std::ostream* os) { *os << c.name; }
class FastInputStop : public ::testing::TestWithParam<FastInput> {};

TEST_P(FastInputStop, SignalEndsTheRunWhereItArrives) {
    TempDir dir;
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(),
                {"--duration", "100s", "--serial", dir.file("out.txt"), "--summary-json", dir.file("run.json")});
    test::ChildProcess p(tool_argv(args));
    std::this_thread::sleep_for(1500ms);  // well into the run, which starts in milliseconds
    ::kill(p.pid(), SIGINT);
    ASSERT_TRUE(p.wait_exit(20s));
    EXPECT_EQ(p.status(), 128 + SIGINT) << p.err();
    const auto j = nlohmann::json::parse(read_file(dir.file("run.json")));
    EXPECT_EQ(j.at("end_reason"), "interrupted");
    const int64_t board_ps = j.at("board_time_ps").get<int64_t>();
    EXPECT_GT(board_ps, 0);
    EXPECT_NE(board_ps % kSlicePs, 0) << "the stop waited for the end of the board's slice (" << board_ps << " ps)";
}

INSTANTIATE_TEST_SUITE_P(Inputs, FastInputStop,
                         ::testing::Values(FastInput{"SquareWaveOf25ns", {"--period", "25ns"}},
                                           FastInput{"HighForOneTickAt80MHz", {"--freq", "20MHz", "--duty", "0.25"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brindle::cli_test
