// The README's examples, run as a reader would type them: every command line of its indented code
// blocks that starts a brindle-sim run, makes one of their input files or reads one of their output
// files, in the order the README gives them, in one scratch directory that has the build where the
// checkout has it. A line that says "# exit N" must exit N, every other run 0. Runs that go on
// until someone stops them (paced to the wall clock, or waiting for a debugger) get a few seconds,
// then a SIGTERM, which they must end by cleanly. Fixed TCP ports become free ones, so that two
// checkouts' tests never collide. A `gdb-multiarch -batch` line right after a debugger run is run
// against that board while it runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"

namespace brindle::cli_test {
namespace {

namespace fs = std::filesystem;
using brindle::test::ChildProcess;

struct Example {
    size_t line = 0;
    std::string command;
};

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Commands of the README's code blocks (indented by four spaces) that the examples are made of.
std::vector<Example> examples(const std::string& readme) {
    static const char* const kCommands[] = {
        "brindle-sim ",        "build/sim/brindle-sim ", "printf ", "sigrok-cli ", "iverilog ", "genhtml ", "lcov ",
        "callgrind_annotate ", "gdb-multiarch -batch "};
    std::vector<Example> out;
    size_t line_no = 0;
    for (size_t at = 0; at < readme.size();) {
        size_t nl = readme.find('\n', at);
        if (nl == std::string::npos) nl = readme.size();
        const std::string line = readme.substr(at, nl - at);
        at = nl + 1;
        ++line_no;
        if (!starts_with(line, "    ")) continue;
        const std::string command = line.substr(line.find_first_not_of(' '));
        if (command.find("[options]") != std::string::npos) continue;  // the synopsis
        for (const char* c : kCommands)
            if (starts_with(command, c)) out.push_back({line_no, command});
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        if (nl > at) out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

bool is_debugger(const std::string& command) { return starts_with(command, "gdb-multiarch -batch "); }

bool is_run(const std::string& command) {
    return starts_with(command, "brindle-sim ") || starts_with(command, "build/sim/brindle-sim ");
}

// The status the README promises in a trailing comment, else 0.
int promised_status(const std::string& command) {
    static const std::regex exit_note("#.*\\bexit (\\d+)");
    std::smatch m;
    return std::regex_search(command, m, exit_note) ? std::stoi(m[1]) : 0;
}

uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// A run that waits for reports and gives no limit of its own gets one in board time, far beyond what
// the example needs, so an image that never reports fails the example in seconds instead of running
// until the test's wall-clock bound kills it.
std::string bounded(const std::string& command) {
    const bool waits = command.find("--until-reports") != std::string::npos;
    const bool limited =
        command.find("--duration") != std::string::npos || command.find("--timeout") != std::string::npos;
    if (!waits || limited) return command;
    const size_t program_end = command.find(' ');
    return command.substr(0, program_end) + " --duration 30s" + command.substr(program_end);
}

// The command with its fixed port (if any) replaced by `port`.
std::string with_port(const std::string& command, const std::regex& fixed, uint16_t port) {
    std::smatch m;
    if (!std::regex_search(command, m, fixed)) return command;
    return m.prefix().str() + m[1].str() + std::to_string(port) + m.suffix().str();
}
const std::regex kServerPort("(--gdb |tcp::|tcp:localhost:|tcp:127\\.0\\.0\\.1:)([1-9][0-9]*)");
const std::regex kDebuggerPort("(remote :)([1-9][0-9]*)");

TEST(ReadmeExamples, RunAsWritten) {
    const std::string readme = read_file(BRINDLE_README);
    const std::vector<Example> all = examples(readme);
    size_t runs = 0;
    for (const auto& e : all) runs += is_run(e.command);
    ASSERT_GE(runs, 10u) << "the README's examples were not found: has its layout changed?";

    TempDir dir;
    fs::create_directory_symlink(BRINDLE_BUILD_DIR, dir.path() / "build");
    const std::string path = fs::path(BRINDLE_SIM).parent_path().string() + ":" + std::getenv("PATH");
    for (size_t i = 0; i < all.size(); ++i) {
        // The first example that fails says what is wrong; the ones after it would only take their
        // full run each on a broken build before saying the same.
        if (::testing::Test::HasFailure()) return;
        const Example& e = all[i];
        SCOPED_TRACE("README.md:" + std::to_string(e.line) + ": " + e.command);
        if (is_debugger(e.command)) {
            ADD_FAILURE() << "a debugger example without a debugger run before it";
            continue;
        }
        if (!is_run(e.command)) {
            const auto r = test::run_shell("PATH='" + path + "'; " + e.command, {.cwd = dir.path().string()});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            continue;
        }
        // exec: the signal goes to the tool itself, not to a shell waiting for it.
        const uint16_t port = free_port();
        ChildProcess p(
            {"/bin/sh", "-c", "PATH='" + path + "'; exec " + with_port(bounded(e.command), kServerPort, port)},
            {.cwd = dir.path().string()});
        const bool open_ended =
            e.command.find("--realtime") != std::string::npos || e.command.find("--gdb ") != std::string::npos;
        if (!open_ended) {
            ASSERT_TRUE(p.wait_exit()) << p.err();
            EXPECT_EQ(p.status(), promised_status(e.command)) << p.err();
            continue;
        }
        if (i + 1 < all.size() && is_debugger(all[i + 1].command)) {
            const Example& g = all[++i];
            SCOPED_TRACE("README.md:" + std::to_string(g.line) + ": " + g.command);
            ASSERT_FALSE(p.wait_for_err_line("brindle-sim: gdb: listening", std::chrono::seconds(10)).empty())
                << p.err();
            const auto r = test::run_shell("PATH='" + path + "'; " + with_port(g.command, kDebuggerPort, port),
                                           {.cwd = dir.path().string()});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            // What gdb printed for the commands (its values, the monitor's replies, any error) is
            // what the README's transcript shows.
            size_t values = 0;
            for (const auto& [text, kind] : {std::pair{r.out, "value"}, std::pair{r.err, "message"}})
                for (const std::string& l : lines_of(text)) {
                    if (std::string_view(kind) == "value" && !starts_with(l, "$")) continue;
                    if (starts_with(l, "warning: ")) continue;
                    values += std::string_view(kind) == "value";
                    EXPECT_NE(readme.find(l), std::string::npos)
                        << "gdb printed a " << kind << " the README does not show: " << l;
                }
            EXPECT_GE(values, 1u) << r.out << r.err;
        } else {
            p.wait_for_out("\x01 never printed", std::chrono::seconds(3));
        }
        if (p.running()) ::kill(p.pid(), SIGTERM);
        ASSERT_TRUE(p.wait_exit()) << p.err();
        EXPECT_EQ(p.status(), p.err().find("stopped because of signal 15") != std::string::npos ? 128 + SIGTERM : 0)
            << p.err();
        EXPECT_EQ(p.err().find("--help"), std::string::npos) << p.err();
    }
}

}  // namespace
}  // namespace brindle::cli_test
