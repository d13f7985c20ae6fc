// The words --serial takes (stdio, null, pty[:LINK], file:PATH, tcp:HOST:PORT[,wait], a bare
// path), mistyped keywords refused instead of becoming files, a live serial log, and the serial
// line served over TCP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace brindle::cli_test {
namespace {

namespace fs = std::filesystem;

// 1.3 s holds five whole periods of 250 ms (1.25 s) but not a sixth (1.5 s); the tests that count
// reports expect five. Changing either value changes that count.
const std::vector<std::string> kRun{"--period", "250ms", "--duration", "1.3s"};

// Takes `args` by value, so the shared kRun stays as it is and each test gets its own longer list.
// The additions go after the run's own options.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The run's bytes as the file output records them: what every other sink must carry.
std::string reference_bytes() {
    TempDir dir;
    // Comparing this run with a second one byte for byte relies on the same options giving the
    // same output each time, whether or not the other run is paced by --realtime.
    const ToolResult r = run_tool(with(kRun, {"--serial", dir.file("ref.bin")}));
    // EXPECT rather than ASSERT: the fatal macros return without a value, which does not compile
    // in a function that returns a string.
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir.file("ref.bin"));
}

// Counts the carriage returns that end reports, so a report still being written is not counted.
// That makes it usable on a log read in the middle of a run.
size_t report_count(const std::string& serial) {
    return static_cast<size_t>(std::count(serial.begin(), serial.end(), '\r'));
}

// The `{}` becomes a default-constructed directory_iterator, which is the end iterator.
// Subdirectories count as one entry each and are not descended into.
size_t entries(const fs::path& dir) { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }

TEST(SerialWords, KeywordsNeverBecomeFiles) {
    const std::string expected = reference_bytes();
    ASSERT_EQ(report_values(expected).size(), 5u);
    struct Case {
        const char* word;
        bool on_stdout;
    };
    for (const Case c :
         {Case{"stdio", true}, Case{"stdout", true}, Case{"-", true}, Case{"null", false}, Case{"none", false}}) {
        // A fresh directory for each word, made the tool's working directory: a keyword wrongly
        // taken for a bare path would create its file right here, where the entry count finds it.
        TempDir dir;
        const ToolResult r = run_tool(with(kRun, {"--serial", c.word}), dir.path().string());
        EXPECT_EQ(r.status, 0) << c.word << ": " << r.err;
        EXPECT_EQ(r.out, c.on_stdout ? expected + "\n" : "") << c.word;
        EXPECT_EQ(entries(dir.path()), 0u) << c.word << " made a file";
        // The summary counts what the firmware sent: the newline added on standard output is left
        // out, and bytes dropped by null or none are still counted.
        EXPECT_NE(r.err.find(std::to_string(expected.size()) + " serial bytes"), std::string::npos) << r.err;
    }
}

TEST(SerialWords, FileFormsGiveTheExactBytes) {
    const std::string expected = reference_bytes();
    TempDir dir;
    for (const std::string& word :
         {std::string("file:") + dir.file("a.bin"), dir.file("b.bin"), std::string("file:") + dir.file("null")}) {
        const ToolResult r = run_tool(with(kRun, {"--serial", word}));
        EXPECT_EQ(r.status, 0) << word << ": " << r.err;
    }
    EXPECT_EQ(read_file(dir.file("a.bin")), expected);
    EXPECT_EQ(read_file(dir.file("b.bin")), expected);
    EXPECT_EQ(read_file(dir.file("null")), expected);  // file: takes any name, keywords included
}

TEST(SerialWords, MistypedOrUnknownWordsAreErrors) {
    struct Case {
        const char* word;
        const char* message;
    };
    const Case cases[] = {
        {"nul", "did you mean null?"},
        {"stdotu", "did you mean stdout?"},
        {"sdtio", "did you mean stdio?"},
        {"ptty", "did you mean pty?"},
        {"udp:localhost:4000", "unknown kind 'udp'"},
        {"tcp:4000", "expected tcp:HOST:PORT"},
        {"tcp:localhost:70000", "port number"},
        {"tcp:0.0.0.0:4000", "loopback interface only"},
        {"tcp:example.com:4000", "loopback interface only"},
        {"tcp::4000,fast", "unknown TCP option 'fast'"},
        {"file:", "expected a path after file:"},
        {"pty:", "expected a path after pty:"},
        {"", "expected stdio, null"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const ToolResult r = run_tool(with(kRun, {"--serial", c.word}), dir.path().string());
        // Status 2 marks a run refused because of its options. The message is searched for as a
        // part of standard error, so the text around it may change freely.
        EXPECT_EQ(r.status, 2) << c.word << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.word << ": " << r.err;
        EXPECT_EQ(entries(dir.path()), 0u) << c.word;
    }
}

TEST(SerialLog, FollowsTheRunWhileItGoes) {
    const std::string expected = reference_bytes();
    TempDir dir;
    const std::string log = dir.file("uart.log");
    // --realtime stretches the 1.3 s of board time over real time. Without it the run could be
    // over before the first look at the log, and the check for a partial file would fail.
    RunningTool tool(with(kRun, {"--serial", "null", "--serial-log", log, "--realtime"}));
    // As tail -f does: look at the file while the run goes. The first report is there long
    // before the run ends; the whole output only at the end.
    std::string seen;
    // Only a bound for a run that goes wrong: the loop ends at the first complete report, and with
    // a look every 20 ms against a report every 250 ms, that leaves most of the run still to come.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (report_count(seen) == 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (fs::exists(log)) seen = read_file(log);
    }
    EXPECT_GE(report_count(seen), 1u);
    EXPECT_LT(seen.size(), expected.size()) << "the log was only written at the end";
    // The file may be caught in the middle of a report, so only the part seen so far is compared
    // with the same number of bytes at the start of the expected output.
    EXPECT_EQ(expected.compare(0, seen.size(), seen), 0) << "the log's start is not the run's output";
    const ToolResult r = tool.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(log), expected);
}

TEST(SerialLog, BesideAFileSinkAndNeverThroughALink) {
    const std::string expected = reference_bytes();
    TempDir dir;
    ASSERT_EQ(run_tool(with(kRun, {"--serial", dir.file("out.bin"), "--serial-log", dir.file("log")})).status, 0);
    EXPECT_EQ(read_file(dir.file("out.bin")), expected);
    EXPECT_EQ(read_file(dir.file("log")), expected);

    // The log is refused when its name is a symbolic link, even one to an ordinary writable file.
    // The target's text is read back to show that the refusal came before anything was written
    // through the link.
    const std::string victim = dir.write("victim", "keep me");
    fs::create_symlink(victim, dir.file("link.log"));
    const ToolResult r = run_tool(with(kRun, {"--serial", "null", "--serial-log", dir.file("link.log")}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(victim), "keep me");

    const ToolResult same = run_tool(with(kRun, {"--serial", dir.file("x"), "--serial-log", dir.file("x")}));
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("name the same file"), std::string::npos) << same.err;
}

// Returns a connected descriptor that the caller must close, or -1. `port` is in host byte order.
// Close-on-exec keeps the socket out of tool processes started later; a copy held by one of them
// would keep the connection open after the test closed its own.
int connect_loopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything until the tool hangs up (bounded in wall time).
std::string read_until_closed(int fd) {
    std::string got;
    char buf[4096];
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        // Waiting at most 200 ms at a time brings the loop back to the deadline even when the peer
        // stays silent; a plain blocking read could wait forever. A hang-up also wakes poll,
        // although only POLLIN is asked for.
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Zero is the end of the stream: the peer closed its socket, or the last writer closed the
        // FIFO. A read error ends the loop too, and the bytes gathered so far are returned in each
        // case.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// A port some other program holds: a socket listening on 127.0.0.1, closed when the test ends.
class BusyPort {
public:
    BusyPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The address has port 0, so the kernel picks a free port at bind, and getsockname then
        // reads back which one. The chain stops at the first step that fails, so no call runs on a
        // socket that is not ready for it.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on the loopback interface");
        port_ = ntohs(a.sin_port);
    }
    ~BusyPort() { ::close(fd_); }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to something else.
    BusyPort(const BusyPort&) = delete;
    BusyPort& operator=(const BusyPort&) = delete;
    std::string port() const { return std::to_string(port_); }

private:
    int fd_;
    uint16_t port_ = 0;
};

TEST(SerialLog, ARefusedRunLeavesAnEarlierLogAsItWas) {
    TempDir dir;
    const std::string log = dir.write("uart.log", "PRECIOUS\n");
    const BusyPort busy;
    // Each set fails for its own reason: a directory that does not exist, a port already held, a
    // directory given where a file is needed, and a link name that is taken, here by the log
    // itself. The last one gives --serial a second time, after null.
    const std::vector<std::vector<std::string>> refusals{
        {"--summary-json", "/nonexistent/x.json"},
        {"--gdb", busy.port()},
        {"--trace", dir.path().string()},
        {"--serial", "pty:" + log},
    };
    for (const auto& refusal : refusals) {
        std::vector<std::string> args = with(kRun, {"--serial", "null", "--serial-log", log});
        args.insert(args.end(), refusal.begin(), refusal.end());
        const ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, 2) << refusal[0] << ": " << r.err;
        // One newline means the error stands alone, with no announcement or summary beside it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Opening the log for writing before the other outputs had been checked would leave it
        // empty here.
        EXPECT_EQ(read_file(log), "PRECIOUS\n") << refusal[0];
    }
}

TEST(SerialLog, TakesAPipeADeviceOrStandardOutputAsEveryOutputDoes) {
    const std::string expected = reference_bytes();
    const ToolResult to_stdout = run_tool(with(kRun, {"--serial", "null", "--serial-log", "/dev/stdout"}));
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    // Unlike --serial stdio, the log adds no final newline, even when it goes to standard output.
    EXPECT_EQ(to_stdout.out, expected);
    const ToolResult to_null = run_tool(with(kRun, {"--serial", "null", "--serial-log", "/dev/null"}));
    EXPECT_EQ(to_null.status, 0) << to_null.err;

    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The tool must be started without waiting for it. Opening a FIFO for writing normally blocks
    // until a reader opens it, so run_tool would wait for a process that is itself waiting for
    // this test. The open below blocks in turn until the tool has its end.
    RunningTool tool(with(kRun, {"--serial", "null", "--serial-log", fifo}));
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string got = read_until_closed(reader);
    ::close(reader);
    const ToolResult r = tool.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, expected);
}

// A port in use is found before anything about the run is said: one line.
TEST(SerialLog, ABusyDebuggerPortIsOneLineWhateverTheSerialLine) {
    const BusyPort busy;
    // Both forms announce a terminal or a port on standard error once they are set up, so a
    // debugger port checked only after that would give two lines instead of one.
    for (const char* serial : {"tcp::0", "pty"}) {
        const ToolResult r = run_tool(with(kRun, {"--serial", serial, "--gdb", busy.port()}));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err.rfind("brindle-sim: --gdb " + busy.port() + ": cannot listen", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << serial << ":\n" << r.err;
    }
}

// Tests ask for port 0 and learn the real one here. std::stoi stops at the first character that is
// not a digit, so text after the number does no harm. Returns 0 when nothing was announced, which
// callers must check before connecting.
uint16_t announced_port(RunningTool& tool) {
    const std::string where = tool.wait_for_err_line("brindle-sim: serial on tcp 127.0.0.1:");
    EXPECT_FALSE(where.empty()) << "no TCP port announced";
    return where.empty() ? 0 : static_cast<uint16_t>(std::stoi(where));
}

TEST(SerialTcp, AClientReadsTheSerialLine) {
    const std::string expected = reference_bytes();
    // ",wait": the board holds until the client is there, so it gets every byte, as nc would.
    RunningTool tool(with(kRun, {"--serial", "tcp:localhost:0,wait"}));
    const uint16_t port = announced_port(tool);
    ASSERT_NE(port, 0);
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    const std::string got = read_until_closed(fd);
    ::close(fd);
    const ToolResult r = tool.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(r.err.find("could not be delivered"), std::string::npos) << r.err;
}

TEST(SerialTcp, WithoutWaitTheBoardRunsAndSaysWhatNobodyGot) {
    const ToolResult r = run_tool(with(kRun, {"--serial", "tcp::0"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The absence of a client must not shorten or stretch the run: board time still reaches the
    // full 1.3 s.
    EXPECT_NEAR(summary_number(r.err, "board time ([0-9.]+) s"), 1.3, 1e-6);
    EXPECT_NE(r.err.find("serial bytes could not be delivered over TCP"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no client connected"), std::string::npos) << r.err;
}

// What a client gets from the serial line within `timeout`: a whole report, the tool hanging up on
// it, or nothing yet.
enum class Got { Report, HungUp, Nothing };

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, which would
// otherwise not name the enumerator.
void PrintTo(Got g, std::ostream* os) {
    *os << (g == Got::Report ? "a report" : g == Got::HungUp ? "hung up" : "nothing");
}

// Looks only for the end of a report, because a client may join in the middle of one: a first
// piece such as "conds\r" does not match, and the next full report does. Bytes read past the match
// are dropped with `got`, so the following call may also start partway through a report.
Got next_report(int fd, std::chrono::milliseconds timeout) {
    std::string got;
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    for (auto now = std::chrono::steady_clock::now(); now < give_up; now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - now);
        pollfd p{fd, POLLIN, 0};
        // Less than a millisecond left, say 0.4 ms, is cut to 0, and poll would then return at
        // once and make the loop spin; the minimum of 1 makes it wait.
        if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, left.count()))) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return Got::HungUp;
        got.append(buf, static_cast<size_t>(n));
        if (got.find("milliseconds\r") != std::string::npos) return Got::Report;
    }
    return Got::Nothing;
}

// A paced run of 20 reports a second, long enough for clients to come and go.
const std::vector<std::string> kServedRun{"--period", "50ms", "--realtime", "--duration", "5s", "--serial", "tcp::0"};

TEST(SerialTcp, AClientThatComesRightAfterAnotherLeftIsServed) {
    using namespace std::chrono_literals;
    RunningTool tool(kServedRun);
    const uint16_t port = announced_port(tool);
    ASSERT_NE(port, 0);
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(next_report(fd, 3s), Got::Report);
    // Each client leaves and the next connects at once, before the board has seen the close.
    for (int handover = 0; handover < 3; ++handover) {
        ::close(fd);
        fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        // At a report every 50 ms, 3 s leaves ample room for the tool to notice the old client's
        // close and turn to the new one.
        EXPECT_EQ(next_report(fd, 3s), Got::Report) << "handover " << handover;
    }
    ::close(fd);
    EXPECT_EQ(tool.finish().status, 0);
}

TEST(SerialTcp, ASecondClientWaitsForTheFirstToLeave) {
    using namespace std::chrono_literals;
    RunningTool tool(kServedRun);
    const uint16_t port = announced_port(tool);
    ASSERT_NE(port, 0);
    const int first = connect_loopback(port);
    ASSERT_GE(first, 0);
    ASSERT_EQ(next_report(first, 3s), Got::Report);
    // The connection can succeed before the tool accepts it, since the kernel completes handshakes
    // for a listening socket. A valid descriptor therefore says nothing about being served; the
    // next check does.
    const int second = connect_loopback(port);
    ASSERT_GE(second, 0);
    // One client at a time: the second is neither served nor hung up on while the first stays.
    EXPECT_EQ(next_report(second, 1500ms), Got::Nothing);
    EXPECT_EQ(next_report(first, 2s), Got::Report);
    ::close(first);
    EXPECT_EQ(next_report(second, 3s), Got::Report) << "the waiting client was not served once the first left";
    ::close(second);
    EXPECT_EQ(tool.finish().status, 0);
}

TEST(SerialPty, AStableLinkNamesTheTerminalForTheRun) {
    TempDir dir;
    const std::string link = dir.file("board-uart");
    RunningTool tool(with(kRun, {"--serial", "pty:" + link, "--realtime"}));
    const std::string line = tool.wait_for_err_line("brindle-sim: serial on ");
    ASSERT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;
    // The announcement may go on after the path, so it is cut at the first blank; with no blank,
    // find gives npos and the whole line is kept.
    const std::string pts = line.substr(0, line.find(' '));
    EXPECT_EQ(fs::read_symlink(link).string(), pts);
    const ToolResult r = tool.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    // symlink_status looks at the link itself. Plain fs::exists(link) would follow it to a
    // terminal that is gone by now, and report false even if the link had been left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link outlived the run";

    // A name that is there already is the user's: a link of theirs (dangling or not) or a file is
    // refused in one line and left as it was.
    fs::create_symlink("/nonexistent", link);
    const std::string mine = dir.write("mine.txt", "mine");
    fs::create_symlink(mine, dir.file("my-link"));
    const std::string file = dir.write("taken", "mine");
    // In order: a dangling link, a link to a real file, and a plain file. The first reuses the
    // name the finished run gave up.
    for (const std::string& name : {link, dir.file("my-link"), file}) {
        const ToolResult refused = run_tool(with(kRun, {"--serial", "pty:" + name}));
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_NE(refused.err.find("the name exists"), std::string::npos) << refused.err;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    }
    // The links are read as links and the files by content, so replacing a link, or writing
    // through one, would show.
    EXPECT_EQ(fs::read_symlink(link).string(), "/nonexistent");
    EXPECT_EQ(fs::read_symlink(dir.file("my-link")).string(), mine);
    EXPECT_EQ(read_file(mine), "mine");
    EXPECT_EQ(read_file(file), "mine");
}

// The README's socat line for the link, run where the link is: socat takes a bare word for an
// address type, so the name is written as a path. Its standard input stays open, as a terminal's.
TEST(SerialPty, SocatReadsTheReportsThroughTheLinkAsTheReadmeWritesIt) {
    TempDir dir;
    RunningTool tool(with(kRun, {"--serial", "pty:" + dir.file("uart0"), "--realtime"}));
    // The link is in place once the announcement arrives, so socat cannot start too early and find
    // no such name.
    ASSERT_FALSE(tool.wait_for_err_line("brindle-sim: serial on ").empty());
    // The sleep holds socat's standard input open for 2 s, longer than the 1.3 s run. At end of
    // input socat soon closes the other direction as well, and could leave before a report came.
    const auto socat = test::run_shell("sleep 2 | socat - ./uart0", {.cwd = dir.path().string()});
    const ToolResult r = tool.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    // One report is enough: socat joins a run already under way, so the test does not ask for all
    // five.
    EXPECT_NE(socat.out.find("Time between edges: 250 milliseconds\r"), std::string::npos)
        << "socat: " << socat.status << "\n"
        << socat.out << socat.err;
}

}  // namespace
}  // namespace brindle::cli_test
