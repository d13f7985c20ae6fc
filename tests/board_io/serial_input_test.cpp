// UART0's receive line through the command line: a small image that echoes every byte it receives
// (its receive interrupt drains the FIFO), fed from a file at the line's rate, typed into a
// pseudo-terminal by picocom, sent by a TCP client and piped into standard input; the line's bits
// decoded from the trace by sigrok-cli; and the shipped image, which never reads, sending exactly
// what it sends without input.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "tests/cli/cli_support.h"

namespace brindle::board_io_test {
namespace {

using cli_test::read_file;
using cli_test::run_tool;
using cli_test::RunningTool;
using cli_test::TempDir;
using cli_test::ToolResult;

const std::string kEcho = std::string(BRINDLE_BOARD_IO_DIR) + "/echo.elf";

// Every byte value, twice, with text around it.
std::string all_bytes() {
    std::string s = "every byte value:";
    for (int round = 0; round < 2; ++round)
        for (int v = 0; v < 256; ++v) s.push_back(static_cast<char>(v));
    return s + "\nend\n";
}

nlohmann::json json_of(const std::string& path) { return nlohmann::json::parse(read_file(path)); }

TEST(SerialInFile, TheEchoImageSendsBackEveryByteAndSigrokReadsBothLines) {
    ASSERT_EQ(test::run_shell("command -v sigrok-cli").status, 0)
        << "sigrok-cli is needed (apt-get install sigrok-cli)";
    TempDir dir;
    const std::string input = all_bytes();
    dir.write("in.bin", input);
    const ToolResult r =
        run_tool({kEcho, "--serial-in", dir.file("in.bin"), "--duration", "200ms", "--serial", dir.file("out.bin"),
                  "--trace", dir.file("run.vcd"), "--summary-json", dir.file("run.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out.bin")), input);
    // The receive line carries the bytes at 115200 baud 8N1, as an independent decoder reads them.
    for (const std::string line : {"UART0_RX", "UART0_TX"}) {
        const auto d =
            test::run_shell("sigrok-cli -i '" + dir.file("run.vcd") + "' -I vcd:downsample=400 -P uart:rx=" + line +
                            ":baudrate=115200 -B uart=rx 2>/dev/null");
        EXPECT_EQ(d.out, input) << line;
    }
    const auto j = json_of(dir.file("run.json"));
    EXPECT_EQ(j["serial_in"],
              nlohmann::json({{"bytes", input.size()}, {"read", input.size()}, {"overrun", 0}, {"waiting", 0}}));
    const std::string n = std::to_string(input.size());
    EXPECT_NE(r.err.find("brindle-sim: UART0 received " + n + " bytes, the firmware read " + n + "\n"),
              std::string::npos)
        << r.err;
}

TEST(SerialInFile, IsDeterministicAndTheSameWithIdleWarpOff) {
    TempDir dir;
    dir.write("in.txt", "the same bytes at the same board times\n");
    auto run = [&](const std::string& tag, bool warp) {
        std::vector<std::string> args{
            kEcho,      "--serial-in",          dir.file("in.txt"), "--duration",          "20ms",
            "--serial", dir.file(tag + ".txt"), "--trace",          dir.file(tag + ".vcd")};
        if (!warp) args.push_back("--no-warp");
        const ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    run("a", true);
    run("b", true);
    run("c", false);
    EXPECT_EQ(read_file(dir.file("a.txt")), "the same bytes at the same board times\n");
    const std::string trace = read_file(dir.file("a.vcd"));
    EXPECT_EQ(read_file(dir.file("b.vcd")), trace);
    EXPECT_EQ(read_file(dir.file("c.vcd")), trace);
}

TEST(SerialInFile, TheShippedImageNeverReadsAndSendsExactlyWhatItSendsWithout) {
    TempDir dir;
    dir.write("in.txt", std::string(40, 'k'));
    const ToolResult with = run_tool({"--serial-in", dir.file("in.txt"), "--period", "50ms", "--duration", "500ms",
                                      "--serial", dir.file("with.txt"), "--summary-json", dir.file("run.json")});
    const ToolResult without =
        run_tool({"--period", "50ms", "--duration", "500ms", "--serial", dir.file("without.txt")});
    ASSERT_EQ(with.status, 0) << with.err;
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_GE(cli_test::report_values(read_file(dir.file("without.txt"))).size(), 8u);
    EXPECT_EQ(read_file(dir.file("with.txt")), read_file(dir.file("without.txt")));
    // Sixteen characters fill the receive FIFO; the rest are lost to overrun.
    EXPECT_EQ(json_of(dir.file("run.json"))["serial_in"],
              nlohmann::json({{"bytes", 40}, {"read", 0}, {"overrun", 24}, {"waiting", 0}}));
    EXPECT_NE(with.err.find("UART0 received 40 bytes, the firmware read 0, 24 lost to overrun"), std::string::npos)
        << with.err;
    EXPECT_EQ(without.err.find("UART0"), std::string::npos) << "nothing about a line nobody used";
}

TEST(SerialInFile, BytesWaitForTheReceiverAndAnUnreadableFileIsRefused) {
    TempDir dir;
    dir.write("in.txt", "late");
    // The image with a receiver that is never turned on: the bytes are never sent.
    const ToolResult blink =
        run_tool({std::string(BRINDLE_BOARD_IO_DIR) + "/blink.elf", "--serial-in", dir.file("in.txt"), "--duration",
                  "10ms", "--summary-json", dir.file("run.json")});
    ASSERT_EQ(blink.status, 0) << blink.err;
    EXPECT_EQ(json_of(dir.file("run.json"))["serial_in"]["waiting"], 4);
    EXPECT_NE(blink.err.find("4 bytes were not sent (the receiver was off, or the run ended first)"), std::string::npos)
        << blink.err;

    const ToolResult missing = run_tool({kEcho, "--serial-in", dir.file("nope.txt"), "--duration", "10ms"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--serial-in: cannot open '" + dir.file("nope.txt") + "': No such file or directory"),
              std::string::npos)
        << missing.err;
    const ToolResult clash =
        run_tool({kEcho, "--serial-in", dir.file("in.txt"), "--serial", dir.file("in.txt"), "--duration", "10ms"});
    EXPECT_EQ(clash.status, 2);
    EXPECT_NE(clash.err.find("--serial-in and --serial name the same file"), std::string::npos) << clash.err;
    EXPECT_EQ(read_file(dir.file("in.txt")), "late") << "the input is left as it was";
    const ToolResult empty = run_tool({kEcho, "--serial-in", "", "--duration", "10ms"});
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("--serial-in: the file name is empty"), std::string::npos) << empty.err;
}

// Live input: what the far end types arrives when the tool reads it, at the board time the board
// has reached then; --realtime keeps that close to the wall clock.

TEST(SerialLive, PicocomTypesIntoThePtyAndReadsTheEcho) {
    ASSERT_EQ(test::run_shell("command -v picocom").status, 0) << "picocom is needed (apt-get install picocom)";
    TempDir dir;
    RunningTool tool({kEcho, "--serial", "pty:" + dir.file("uart0"), "--realtime", "--duration", "4s"});
    ASSERT_FALSE(tool.wait_for_err_line("brindle-sim: serial on ").empty());
    // picocom as a user runs it; its input is a pipe here, so it leaves its terminal alone and
    // exits a second after the line goes quiet.
    const auto r = test::run_shell(
        "(sleep 0.5; printf 'typed by picocom\r'; sleep 3) | picocom -q -b 115200 -x 1500 "
        "--nolock '" +
        dir.file("uart0") + "'");
    EXPECT_EQ(r.out, "typed by picocom\r") << r.err;
    const ToolResult done = tool.finish();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_NE(done.err.find("UART0 received 17 bytes, the firmware read 17"), std::string::npos) << done.err;
}

TEST(SerialLive, ATcpClientIsEchoed) {
    ASSERT_EQ(test::run_shell("command -v socat").status, 0) << "socat is needed (apt-get install socat)";
    RunningTool tool({kEcho, "--serial", "tcp::0", "--realtime", "--duration", "3s"});
    const std::string port = tool.wait_for_err_line("brindle-sim: serial on tcp 127.0.0.1:");
    ASSERT_FALSE(port.empty());
    const auto r = test::run_shell("(printf 'over tcp'; sleep 1) | socat -t 1 - TCP:127.0.0.1:" + port);
    EXPECT_EQ(r.out, "over tcp") << r.err;
    const ToolResult done = tool.finish();
    EXPECT_EQ(done.status, 0) << done.err;
}

TEST(SerialLive, StandardInputReachesTheBoardWhenTheOutputIsStandardOutput) {
    const auto r = test::run_shell("printf 'from stdin' | '" + std::string(BRINDLE_SIM) + "' '" + kEcho +
                                   "' --realtime --duration 300ms");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "from stdin\n") << "the echo, and the final line feed for the shell prompt";
}

}  // namespace
}  // namespace brindle::board_io_test
