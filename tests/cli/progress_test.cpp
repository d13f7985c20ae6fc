// The progress line on a terminal: brindle-sim runs with its streams on a pseudo-terminal (made by
// script(1), as a shell's terminal would be), and what it drew there is read back byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
}  // namespace brindle::cli_test
