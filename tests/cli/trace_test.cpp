// The --trace waveform checked from outside: its TX line by an independent UART decoder, its PF0
// line against the signal that drove the run, its interrupt line against the captures; and idle
// time-warp changing nothing in it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli_support.h"
#include "sim/signal/periodic.h"
#include "sim/signal/vcd_input.h"

namespace brindle::cli_test {
namespace {

constexpr int64_t kTickPs = 62'500;  // 16 MHz
constexpr int64_t kMs = 1'000'000'000;
constexpr int64_t kUs = 1'000'000;

// The board takes an edge at the first clock tick at or after it.
int64_t on_tick(int64_t ps) { return (ps + kTickPs - 1) / kTickPs * kTickPs; }

std::vector<sim::Edge> edges_of(const std::string& vcd, const std::string& wire) {
    sim::VcdSource src(vcd, wire);
    std::vector<sim::Edge> edges;
    while (auto e = src.next()) edges.push_back(*e);
    return edges;
}

std::string run_command(const std::string& cmd) { return test::run_shell(cmd).out; }

// One short traced run, shared by the suite: 100 Hz with jitter, six reports.
class TraceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        result_ = new ToolResult(
            run_tool({"--freq", "100Hz", "--jitter", "200us", "--seed", "3", "--until-reports", "6", "--duration", "1s",
                      "--serial", dir_->file("serial.bin"), "--trace", dir_->file("run.vcd")}));
    }
    static void TearDownTestSuite() {
        delete result_;
        delete dir_;
    }
    void SetUp() override { ASSERT_EQ(result_->status, 0) << result_->err; }
    static std::string trace() { return dir_->file("run.vcd"); }
    static TempDir* dir_;
    static ToolResult* result_;
};
TempDir* TraceTest::dir_ = nullptr;
ToolResult* TraceTest::result_ = nullptr;

TEST_F(TraceTest, TxLineDecodedBySigrokEqualsTheSerialBytes) {
    ASSERT_EQ(test::run_shell("command -v sigrok-cli").status, 0)
        << "sigrok-cli is needed for this test (apt-get install sigrok-cli)";
    const std::string serial = read_file(dir_->file("serial.bin"));
    ASSERT_EQ(report_values(serial).size(), 6u);
    // The dump is at 100 ps; a 25 MHz view (217 samples per bit) is plenty for the decoder.
    const std::string decoded =
        run_command("sigrok-cli -i '" + trace() +
                    "' -I vcd:downsample=400 -P uart:rx=UART0_TX:baudrate=115200 -B uart=rx 2>/dev/null");
    EXPECT_EQ(decoded, serial);
}

TEST_F(TraceTest, Pf0EdgesAreAtTheSignalTimes) {
    // The tool's square wave starts one period after reset; the same seed gives the same jitter.
    sim::PeriodicSource expected(10 * kMs, 0.5, 200 * kUs, 3, 10 * kMs);
    const auto got = edges_of(trace(), "brindle.PF0");
    ASSERT_GE(got.size(), 11u) << "six reports need at least six rising edges";
    EXPECT_TRUE(got.front().level);
    for (size_t i = 0; i < got.size(); ++i) {
        const auto e = expected.next();
        ASSERT_TRUE(e);
        EXPECT_EQ(got[i].t_ps, on_tick(e->t_ps)) << "edge " << i;
        EXPECT_EQ(got[i].level, e->level) << "edge " << i;
    }
}

TEST_F(TraceTest, EveryRisingEdgeEntersTheCaptureHandlerOnce) {
    std::vector<int64_t> rises, enters, returns;
    for (const auto& e : edges_of(trace(), "brindle.PF0"))
        if (e.level) rises.push_back(e.t_ps);
    for (const auto& e : edges_of(trace(), "brindle.TIMER0A_IRQ")) (e.level ? enters : returns).push_back(e.t_ps);
    ASSERT_EQ(enters.size(), rises.size());
    ASSERT_EQ(returns.size(), enters.size());
    for (size_t i = 0; i < rises.size(); ++i) {
        EXPECT_GE(enters[i], rises[i]) << "capture " << i;
        EXPECT_LE(enters[i], rises[i] + 10 * kUs) << "capture " << i << " entered late";
        EXPECT_GT(returns[i], enters[i]) << "capture " << i;
        if (i + 1 < rises.size()) {
            EXPECT_LT(returns[i], rises[i + 1]) << "capture " << i;
        }
    }
}

TEST(Warp, OnAndOffGiveTheSameBytesAndTheSameTrace) {
    TempDir dir;
    const std::vector<std::string> signal{"--period", "20ms",   "--duty", "0.3",        "--jitter",
                                          "2ms",      "--seed", "11",     "--duration", "400ms"};
    auto run = [&](const std::string& tag, bool warp) {
        std::vector<std::string> args = signal;
        args.insert(args.end(), {"--serial", dir.file(tag + ".bin"), "--trace", dir.file(tag + ".vcd")});
        if (!warp) args.push_back("--no-warp");
        return run_tool(args);
    };
    const ToolResult on = run("warp", true);
    const ToolResult off = run("nowarp", false);
    ASSERT_EQ(on.status, 0) << on.err;
    ASSERT_EQ(off.status, 0) << off.err;
    // Both runs must really differ in how they ran for the comparison to mean anything.
    EXPECT_GT(summary_number(on.err, "([0-9.]+)% of it warped"), 50.0);
    EXPECT_EQ(summary_number(off.err, "([0-9.]+)% of it warped"), 0.0);

    const std::string serial = read_file(dir.file("warp.bin"));
    EXPECT_GE(report_values(serial).size(), 15u);
    EXPECT_EQ(serial, read_file(dir.file("nowarp.bin")));
    EXPECT_EQ(read_file(dir.file("warp.vcd")), read_file(dir.file("nowarp.vcd")));
}

}  // namespace
}  // namespace brindle::cli_test
