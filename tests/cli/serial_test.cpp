// Where the serial output goes: standard output as a terminal shows it, and a pseudo-terminal
// that another process reads, or that nobody reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"

namespace brindle::cli_test {
namespace {

// What the firmware sends in one run, byte for byte, as the file output records it.
std::string file_bytes(const std::vector<std::string>& args) {
    TempDir dir;
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--serial", dir.file("out.bin")});
    const ToolResult r = run_tool(a);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir.file("out.bin"));
}

TEST(SerialStdout, IsTheBytesPlusAFinalNewline) {
    const std::vector<std::string> args{"--until-reports", "3", "--duration", "3s"};
    const std::string expected = file_bytes(args);
    ASSERT_EQ(report_values(expected).size(), 3u);
    const ToolResult r = run_tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected + "\n");
}

TEST(SerialPty, AnotherProcessReadsTheReports) {
    const std::vector<std::string> args{"--period", "250ms", "--duration", "1.3s"};
    const std::string expected = file_bytes(args);
    ASSERT_EQ(report_values(expected).size(), 5u);

    std::vector<std::string> pty_args = args;
    pty_args.insert(pty_args.end(), {"--serial", "pty", "--realtime"});
    RunningTool tool(pty_args);
    const std::string path = tool.wait_for_err_line("brindle-sim: serial on ");
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "no pseudo-terminal path announced";

    // This test process is the reader, as picocom would be; the line must carry the bytes as they
    // are (no CR to LF mapping, no echo).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    std::string got;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // the tool hung up (EIO) at its end
    }
    ::close(fd);
    const ToolResult r = tool.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(r.err.find("could not be delivered"), std::string::npos) << r.err;
}

TEST(SerialPty, NobodyReadingNeverHoldsTheBoardBack) {
    // Far more than a terminal's buffers hold: the run completes and says what was lost.
    const ToolResult r = run_tool({"--freq", "1kHz", "--duration", "10s", "--serial", "pty"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(summary_number(r.err, "board time ([0-9.]+) s"), 10.0, 1e-3);
    EXPECT_GT(summary_number(r.err, "(\\d+) serial bytes could not be delivered"), 0);
}

}  // namespace
}  // namespace brindle::cli_test
