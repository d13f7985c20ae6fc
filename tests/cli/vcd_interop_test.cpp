// Recordings written by other tools replayed on PF0: the logic-analyser command line's VCD output,
// and a dump from a Verilog simulation of a tiny testbench. Each must give the reports its edges
// mean, and without --duration the run lasts as long as the recording.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_support.h"

namespace brindle::cli_test {
namespace {

// Runs a shell command in `dir`; its exit status.
int shell(const std::string& dir, const std::string& command) {
    return std::system(("cd '" + dir + "' && " + command + " >/dev/null 2>&1").c_str());
}

TEST(VcdInterop, TheAnalyserToolsOwnVcdOutputReplaysToTheSameReports) {
    TempDir dir;
    // A run with jitter recorded as a trace, then written out again by sigrok-cli in its own VCD
    // dialect (its notes line, its timescale, all channels on one line per timestamp). Its VCD
    // output takes at most 94 channels, fewer than the trace's with every GPIO pin: the board's
    // own lines are chosen.
    const ToolResult rec = run_tool({"--period", "100ms", "--jitter", "20us", "--seed", "3", "--duration", "1.05s",
                                     "--serial", dir.file("direct.bin"), "--trace", dir.file("run.vcd")});
    ASSERT_EQ(rec.status, 0) << rec.err;
    ASSERT_EQ(shell(dir.path().string(),
                    "sigrok-cli -i run.vcd -I vcd:downsample=400 -C PF0,UART0_TX,TIMER0A_IRQ -O vcd -o analyser.vcd"),
              0)
        << "sigrok-cli is needed (scripts/install-deps)";
    const std::string exported = read_file(dir.file("analyser.vcd"));
    ASSERT_NE(exported.find("$enddefinitions"), std::string::npos) << exported.substr(0, 300);

    const ToolResult replay =
        run_tool({"--vcd-in", dir.file("analyser.vcd"), "--signal", "PF0", "--serial", dir.file("replayed.bin")});
    ASSERT_EQ(replay.status, 0) << replay.err;
    const auto direct = report_values(read_file(dir.file("direct.bin")));
    ASSERT_EQ(direct.size(), 10u);
    EXPECT_EQ(report_values(read_file(dir.file("replayed.bin"))), direct);
    // To the end of the recording (one 40 ns sample past the run), not the default 3 s.
    EXPECT_NEAR(summary_number(replay.err, "board time ([0-9.]+) s"), 1.05, 1e-6) << replay.err;
    EXPECT_NE(replay.err.find("stopped because the recording ended"), std::string::npos) << replay.err;
}

// A clock of 4 Hz from a testbench that instantiates a probe twice, each with a D0 of its own.
constexpr const char* kTestbench = R"(`timescale 1us / 1ns
module probe(input wire D0);
endmodule
module tb;
  reg clk = 0;
  reg [3:0] count = 0;
  probe u_probe(.D0(clk));
  probe u_spare(.D0(1'b0));
  always #125000 clk = ~clk;
  always @(posedge clk) count <= count + 1;
  initial begin
    $dumpfile("clk.vcd");
    $dumpvars(0, tb);
    #1100000 $finish;
  end
endmodule
)";

TEST(VcdInterop, AVerilogSimulatorsDumpReplaysToItsEdges) {
    TempDir dir;
    dir.write("tb.v", kTestbench);
    ASSERT_EQ(shell(dir.path().string(), "iverilog -o tb tb.v && vvp tb"), 0)
        << "iverilog is needed (scripts/install-deps)";
    // Rising edges at 125, 375, 625 and 875 ms: the first interval counts from the timer's start
    // in bring-up, then one 250 ms period each.
    for (const char* name : {"tb.clk", "clk", "u_probe.D0", "tb.u_probe.D0"}) {
        SCOPED_TRACE(name);
        const ToolResult r =
            run_tool({"--vcd-in", dir.file("clk.vcd"), "--signal", name, "--serial", dir.file("out.bin")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(report_values(read_file(dir.file("out.bin"))), (std::vector<long>{124, 250, 250, 250}));
        EXPECT_NEAR(summary_number(r.err, "board time ([0-9.]+) s"), 1.1, 1e-9) << r.err;
    }
    // A bare name that two scopes share is refused with both names.
    const ToolResult ambiguous = run_tool({"--vcd-in", dir.file("clk.vcd"), "--signal", "D0", "--serial", "null"});
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_NE(ambiguous.err.find("tb.u_probe.D0"), std::string::npos) << ambiguous.err;
    // --duration still wins over the recording's length.
    const ToolResult longer =
        run_tool({"--vcd-in", dir.file("clk.vcd"), "--signal", "clk", "--duration", "2s", "--serial", "null"});
    EXPECT_NEAR(summary_number(longer.err, "board time ([0-9.]+) s"), 2.0, 1e-9) << longer.err;
}

}  // namespace
}  // namespace brindle::cli_test
