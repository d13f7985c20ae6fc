// Every GPIO pin in the trace and the summary, checked from outside: a small image that blinks PB0
// and PF1 (the system tick toggles them every 50 ms, in opposite phase), its pins decoded from the
// --trace waveform by sigrok-cli's timing and PWM decoders and counted in --summary-json; and the
// shipped image's trace, whose first wires stay as they were.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "sim/signal/vcd_input.h"
#include "tests/cli/cli_support.h"

namespace brindle::board_io_test {
namespace {

using cli_test::read_file;
using cli_test::run_tool;
using cli_test::TempDir;
using cli_test::ToolResult;

const std::string kBlink = std::string(BRINDLE_BOARD_IO_DIR) + "/blink.elf";
constexpr int64_t kMs = 1'000'000'000, kUs = 1'000'000;

std::vector<sim::Edge> edges_of(const std::string& vcd, const std::string& wire) {
    sim::VcdSource src(vcd, wire);
    std::vector<sim::Edge> edges;
    while (auto e = src.next()) edges.push_back(*e);
    return edges;
}

// Lines a sigrok decoder printed for one wire of the trace.
std::vector<std::string> decoded(const std::string& vcd, const std::string& decoder, const std::string& annotation) {
    const auto r = test::run_shell("sigrok-cli -i '" + vcd + "' -I vcd:downsample=10000 -P " + decoder + " -A " +
                                   annotation + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    return lines;
}

class BlinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        result_ = new ToolResult(run_tool({kBlink, "--duration", "1s", "--serial", "null", "--trace",
                                           dir_->file("blink.vcd"), "--summary-json", dir_->file("run.json")}));
    }
    static void TearDownTestSuite() {
        delete result_;
        delete dir_;
    }
    void SetUp() override { ASSERT_EQ(result_->status, 0) << result_->err; }
    static std::string trace() { return dir_->file("blink.vcd"); }
    static TempDir* dir_;
    static ToolResult* result_;
};
TempDir* BlinkTest::dir_ = nullptr;
ToolResult* BlinkTest::result_ = nullptr;

TEST_F(BlinkTest, SigrokMeasuresEachOutputAsA10HzSquareWave) {
    ASSERT_EQ(test::run_shell("command -v sigrok-cli").status, 0)
        << "sigrok-cli is needed (apt-get install sigrok-cli)";
    for (const std::string pin : {"PB0_OUT", "PF1_OUT"}) {
        SCOPED_TRACE(pin);
        // PF1's first edge is bring-up's, a few microseconds before the tick starts counting.
        const size_t skip = pin == "PF1_OUT" ? 1 : 0;
        const auto intervals = decoded(trace(), "timing:data=" + pin, "timing=time");
        ASSERT_GE(intervals.size(), 18u) << "a toggle every 50 ms for a second";
        for (size_t i = skip; i < intervals.size(); ++i) EXPECT_EQ(intervals[i], "timing-1: 50.000 ms (20.000 Hz)");
        const auto duty = decoded(trace(), "pwm:data=" + pin, "pwm=duty-cycle");
        ASSERT_GE(duty.size(), 8u);
        for (size_t i = skip; i < duty.size(); ++i) EXPECT_EQ(duty[i], "pwm-1: 50.000000%");
    }
}

TEST_F(BlinkTest, ThePinsTogglePhaseOppositeAtEachTickAndAreOutputsFromBringUp) {
    const auto pb0 = edges_of(trace(), "brindle.GPIOB.PB0_OUT");
    const auto pf1 = edges_of(trace(), "brindle.GPIOF.PF1_OUT");
    ASSERT_EQ(pb0.size(), 19u) << "ticks at 50, 100, ... 950 ms";
    EXPECT_GT(pb0[0].t_ps, 50 * kMs) << "the tick counts from bring-up";
    EXPECT_LT(pb0[0].t_ps, 50 * kMs + 20 * kUs);
    ASSERT_EQ(pf1.size(), 20u) << "set high at bring-up, then each tick";
    for (size_t i = 0; i < pb0.size(); ++i) {
        EXPECT_EQ(pb0[i].level, i % 2 == 0) << "PB0 starts low";
        EXPECT_EQ(pf1[i + 1].level, !pb0[i].level) << "opposite phase";
        // Every tick exactly 800000 cycles after the one before; the handler's two stores a few
        // cycles apart.
        EXPECT_EQ(pb0[i].t_ps - pb0[0].t_ps, static_cast<int64_t>(i) * 50 * kMs);
        EXPECT_GT(pf1[i + 1].t_ps, pb0[i].t_ps);
        EXPECT_LT(pf1[i + 1].t_ps, pb0[i].t_ps + kUs);
    }
    for (const std::string dir : {"brindle.GPIOB.PB0_DIR", "brindle.GPIOF.PF1_DIR"}) {
        const auto d = edges_of(trace(), dir);
        ASSERT_EQ(d.size(), 1u) << dir;
        EXPECT_TRUE(d[0].level);
        EXPECT_LT(d[0].t_ps, pf1[0].t_ps) << dir << ": made an output before it is driven";
    }
    EXPECT_TRUE(edges_of(trace(), "brindle.GPIOB.PB0_IN").empty()) << "nothing drives PB0 from outside";
    EXPECT_TRUE(edges_of(trace(), "brindle.GPIOB.PB1_OUT").empty()) << "only the pins the image drives move";
}

TEST_F(BlinkTest, TheSummaryCountsTheEdgesOfEveryOutput) {
    const auto j = nlohmann::json::parse(read_file(dir_->file("run.json")));
    EXPECT_EQ(j["gpio_outputs"], nlohmann::json({{"PB0", 19}, {"PF1", 20}}));
    EXPECT_NE(result_->err.find("brindle-sim: GPIO outputs: PB0 19 edges, PF1 20 edges\n"), std::string::npos)
        << result_->err;
}

TEST(ShippedImageTrace, KeepsItsFirstWiresAndShowsItsPinsAsTheFirmwareSetsThem) {
    TempDir dir;
    const ToolResult r = run_tool({"--period", "10ms", "--duration", "100ms", "--serial", "null", "--trace",
                                   dir.file("run.vcd"), "--summary-json", dir.file("run.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string vcd = read_file(dir.file("run.vcd"));
    // The first wires keep their names and identifiers, so their changes read as before.
    EXPECT_NE(vcd.find("$scope module brindle $end\n$var wire 1 ! PF0 $end\n$var wire 1 \" UART0_TX $end\n"
                       "$var wire 1 # TIMER0A_IRQ $end\n$var wire 1 $ UART0_RX $end\n"),
              std::string::npos)
        << vcd.substr(0, 400);
    // PF0's outside level is the signal; the pins serving the UART and the timer are not driven
    // by their ports.
    const auto pf0 = edges_of(dir.file("run.vcd"), "brindle.PF0");
    ASSERT_GE(pf0.size(), 18u);
    const auto pf0_in = edges_of(dir.file("run.vcd"), "brindle.GPIOF.PF0_IN");
    ASSERT_EQ(pf0_in.size(), pf0.size());
    for (size_t i = 0; i < pf0.size(); ++i) {
        EXPECT_EQ(pf0_in[i].t_ps, pf0[i].t_ps) << i;
        EXPECT_EQ(pf0_in[i].level, pf0[i].level) << i;
    }
    for (const std::string w : {"brindle.GPIOA.PA0_OUT", "brindle.GPIOA.PA1_OUT", "brindle.GPIOA.PA1_DIR",
                                "brindle.GPIOF.PF0_DIR", "brindle.GPIOF.PF0_OUT", "brindle.UART0_RX"})
        EXPECT_TRUE(edges_of(dir.file("run.vcd"), w).empty()) << w;
    const auto j = nlohmann::json::parse(read_file(dir.file("run.json")));
    EXPECT_EQ(j["gpio_outputs"], nlohmann::json::object());
    EXPECT_EQ(r.err.find("GPIO outputs"), std::string::npos) << "no pin was an output";
}

}  // namespace
}  // namespace brindle::board_io_test
