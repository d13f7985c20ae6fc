// The progress line on a terminal: brindle-sim runs with its streams on a pseudo-terminal (made by
// script(1), as a shell's terminal would be), and what it drew there is read back byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace brindle::cli_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kErase = "\r\x1b[K";

// A connection to the board's debug port that says what a debugger would.
class Probe {
public:
    explicit Probe(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Probe() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    void send_packet(const std::string& payload) {
        unsigned sum = 0;
        for (unsigned char c : payload) sum += c;
        char tail[4];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
        const std::string frame = "$" + payload + tail;
        ASSERT_EQ(::write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }

private:
    int fd_;
    bool connected_ = false;
};

// Runs the tool on a terminal of its own; its output there is the script's standard output.
test::ChildProcess on_terminal(const std::string& args) {
    return test::ChildProcess({"/usr/bin/script", "-qefc", std::string(BRINDLE_SIM) + " " + args, "/dev/null"});
}

uint16_t announced_port(test::ChildProcess& p) {
    EXPECT_TRUE(p.wait_for_out("listening on 127.0.0.1:", 10s)) << p.out();
    std::smatch m;
    const std::string out = p.out();
    if (!std::regex_search(out, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"))) return 0;
    return static_cast<uint16_t>(std::stoi(m[1]));
}

// Board times the progress line showed, in the order drawn.
std::vector<double> progress_times(const std::string& out) {
    std::vector<double> times;
    static const std::regex drawn("\rbrindle-sim: board time ([0-9.]+) s");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), drawn); it != std::sregex_iterator(); ++it)
        times.push_back(std::stod((*it)[1]));
    return times;
}

// The debugger's messages start a line of their own: the progress line is erased before each, not
// continued by it. A board reset does not take the progress back: it shows the run's board time,
// across resets, as the reports beside it and the run's limits count.
TEST(ProgressLine, GivesWayToTheDebuggersMessagesAndGoesOnAcrossAReset) {
    test::ChildProcess p = on_terminal("--gdb 0 --gdb-no-wait --period 10ms --serial null --realtime --duration 4s");
    const uint16_t port = announced_port(p);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(p.wait_for_out("real time\x1b[K", 10s)) << "no progress line drawn:\n" << p.out();
    std::this_thread::sleep_for(1200ms);  // board time well past 1 s
    {
        Probe probe(port);
        ASSERT_TRUE(probe.connected());
        ASSERT_TRUE(p.wait_for_out("debugger connected", 10s)) << p.out();
        probe.send_packet("qRcmd,7265736574");  // monitor reset
        probe.send_packet("c");
        std::this_thread::sleep_for(1500ms);  // progress drawn again after the reset
    }
    ASSERT_TRUE(p.wait_exit()) << p.out();
    EXPECT_EQ(p.status(), 0) << p.out();
    const std::string out = p.out();

    for (const std::string message :
         {"brindle-sim: gdb: debugger connected", "brindle-sim: gdb: the debugger closed"}) {
        const size_t at = out.find(message);
        ASSERT_NE(at, std::string::npos) << out;
        const std::string before = out.substr(0, at);
        EXPECT_TRUE(before.ends_with("\n") || before.ends_with(kErase))
            << message << " continues the line before it: ..." << before.substr(before.size() - 60);
    }
    const std::vector<double> times = progress_times(out);
    ASSERT_GE(times.size(), 4u) << out;
    EXPECT_GT(times.back(), 2.0) << "the progress after the reset counts the board time before it";
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]) << out;
}

// The screen a terminal shows for the bytes it was sent: carriage return, line feed, cursor forward
// (ESC [ n C) and erase to the end of the line (ESC [ K), all that the tool sends; every time the
// progress has been drawn (an erase followed by a carriage return), the line it was drawn on.
struct Screen {
    std::vector<std::string> lines{""};
    std::vector<std::string> progress_lines;

    explicit Screen(const std::string& bytes) {
        size_t row = 0, col = 0;
        bool erased = false;
        for (size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\r') {
                if (erased && lines[row].find(" reports, ") != std::string::npos) progress_lines.push_back(lines[row]);
                col = 0;
            } else if (c == '\n') {
                lines.emplace_back();
                ++row;
                col = 0;
            } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                size_t j = i + 2, n = 0;
                while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j])))
                    n = n * 10 + (bytes[j++] - '0');
                if (j < bytes.size() && bytes[j] == 'C') col += n ? n : 1;
                if (j < bytes.size() && bytes[j] == 'K' && lines[row].size() > col) lines[row].resize(col);
                erased = j < bytes.size() && bytes[j] == 'K';
                i = j;
                continue;
            } else {
                if (lines[row].size() <= col) lines[row].resize(col + 1, ' ');
                lines[row][col++] = c;
            }
            erased = false;
        }
    }
    std::vector<std::string> trimmed() const {
        std::vector<std::string> out;
        for (std::string l : lines) {
            while (!l.empty() && l.back() == ' ') l.pop_back();
            out.push_back(l);
        }
        return out;
    }
};

// Serial output on the same terminal: the progress stands after the report on the report's line,
// every report still shows whole, and at the end the line holds the last report alone. A
// debugger's message goes below the report line, not over it.
TEST(ProgressLine, StandsBesideTheReportsWhenTheyShareTheTerminal) {
    test::ChildProcess p = on_terminal("--gdb 0 --gdb-no-wait --period 100ms --realtime --duration 2.5s");
    const uint16_t port = announced_port(p);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(p.wait_for_out(" reports, ", 10s)) << "no progress drawn:\n" << p.out();
    std::this_thread::sleep_for(300ms);
    {
        Probe probe(port);
        ASSERT_TRUE(probe.connected());
        ASSERT_TRUE(p.wait_for_out("debugger connected", 10s)) << p.out();
    }
    ASSERT_TRUE(p.wait_exit()) << p.out();
    EXPECT_EQ(p.status(), 0) << p.out();

    const Screen screen(p.out());
    ASSERT_GE(screen.progress_lines.size(), 3u) << p.out();
    // After the report the line shows; alone on a line a message has just left empty.
    static const std::regex beside(
        R"((Time between edges: (99|100) milliseconds  )?\[[0-9.]+ of 2\.500 s, \d+ reports, [0-9.]+x\])");
    size_t with_report = 0;
    for (const std::string& l : screen.progress_lines) {
        EXPECT_TRUE(std::regex_match(l, beside)) << l;
        with_report += l.starts_with("Time between edges: ");
    }
    EXPECT_GE(with_report, 2u) << p.out();

    const std::vector<std::string> lines = screen.trimmed();
    const auto summary = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.starts_with("brindle-sim: PF0:"); });
    ASSERT_NE(summary, lines.end()) << p.out();
    auto report_above = [&](std::vector<std::string>::const_iterator at) {
        while (at != lines.begin() && (at - 1)->empty()) --at;
        return at == lines.begin() ? std::string() : *(at - 1);
    };
    EXPECT_EQ(report_above(summary), "Time between edges: 100 milliseconds");
    for (const char* message : {"brindle-sim: gdb: debugger connected", "brindle-sim: gdb: the debugger closed"}) {
        const auto at =
            std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(message); });
        ASSERT_NE(at, lines.end()) << message << " does not start a line:\n" << p.out();
        EXPECT_TRUE(std::regex_match(report_above(at), std::regex("Time between edges: (99|100) milliseconds")) ||
                    report_above(at).starts_with("brindle-sim: gdb:"))
            << message << " is below: " << report_above(at);
    }
}

}  // namespace
}  // namespace brindle::cli_test
