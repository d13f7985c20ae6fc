// The README's examples, run as a reader would type them: every command line of its indented code
// blocks that starts a brindle-sim run, makes one of their input files or reads one of their output
// files, in the order the README gives them, in one scratch directory that has the build where the
// checkout has it. A line that says "# exit N" must exit N, every other run 0. Runs that go on
// until someone stops them (paced to the wall clock, or waiting for a debugger) get a few seconds,
// then a SIGTERM, which they must end by cleanly. Fixed TCP ports become free ones, so that two
// checkouts' tests never collide. A `gdb-multiarch -batch` line right after a debugger run is run
// against that board while it runs.
//
// What the README shows an example print is checked against what that same run printed (the rules
// are in shown_output.h, and in the README's note for its contributors): an indented block after the
// line `<!-- output -->` is the output of the example command just above it; one after
// `<!-- gdb session -->` is a debugger session, `(gdb) COMMAND` lines and what gdb prints for each,
// run in batch mode with the `gdb-multiarch` command line just above it against the board run
// before that. The output is compared with the README's port where the test used a free one. When
// only figures moved, the README as the run shows it is written to README.refreshed.md in the build
// directory, for a look with diff and a copy over README.md. At the end every file the examples
// left behind must be one the checkout's .gitignore ignores, so a reader who runs them from the top
// of the checkout sees no untracked files.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "shown_output.h"

namespace brindle::cli_test {
namespace {

namespace fs = std::filesystem;
using brindle::test::ChildProcess;

// A block of the README showing what an example prints.
struct Shown {
    enum class Kind { Output, GdbSession } kind = Kind::Output;
    size_t first = 0;                // index of its first line among the README's lines
    std::vector<std::string> lines;  // indentation removed
};

struct Example {
    size_t line = 0;
    std::string command;
    std::optional<Shown> shown;
};

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at <= text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

bool is_interactive_debugger(const std::string& command) {
    return starts_with(command, "gdb-multiarch ") && !starts_with(command, "gdb-multiarch -batch ");
}

// Commands of the README's code blocks (indented by four spaces) that the examples are made of, each
// with the block that shows what it prints, if there is one. A debugger started for a session by
// hand is an example only when its session is shown.
std::vector<Example> examples(const std::vector<std::string>& readme) {
    static const char* const kCommands[] = {
        "brindle-sim ", "build/sim/brindle-sim ", "printf ",        "sigrok-cli ", "iverilog ", "genhtml ",
        "lcov ",        "callgrind_annotate ",    "gdb-multiarch ", "sort ",       "socat ",    "arm-none-eabi-size "};
    std::vector<Example> out;
    for (size_t i = 0; i < readme.size(); ++i) {
        const std::string& line = readme[i];
        const bool output = line == "<!-- output -->", session = line == "<!-- gdb session -->";
        if (output || session) {
            Shown shown{session ? Shown::Kind::GdbSession : Shown::Kind::Output, 0, {}};
            size_t j = i + 1;
            while (j < readme.size() && readme[j].empty()) ++j;
            shown.first = j;
            for (; j < readme.size(); ++j) {
                if (starts_with(readme[j], "    ")) {
                    shown.lines.push_back(readme[j].substr(4));
                } else if (readme[j].empty() && j + 1 < readme.size() && starts_with(readme[j + 1], "    ")) {
                    shown.lines.emplace_back();
                } else {
                    break;
                }
            }
            if (out.empty() || shown.lines.empty() || out.back().shown) {
                ADD_FAILURE() << "README.md:" << i + 1 << ": " << line
                              << " must come after an example's command line and before an indented block";
            } else {
                out.back().shown = std::move(shown);
            }
            i = j - 1;
            continue;
        }
        if (!starts_with(line, "    ")) continue;
        const std::string command = line.substr(line.find_first_not_of(' '));
        if (command.find("[options]") != std::string::npos) continue;  // the synopsis
        for (const char* c : kCommands)
            if (starts_with(command, c)) out.push_back({i + 1, command, std::nullopt});
    }
    std::erase_if(out, [](const Example& e) {
        return is_interactive_debugger(e.command) && !(e.shown && e.shown->kind == Shown::Kind::GdbSession);
    });
    return out;
}

bool is_debugger(const std::string& command) { return starts_with(command, "gdb-multiarch "); }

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

std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The printed text with the free port the test used written as the README's.
std::string with_readme_port(std::string text, uint16_t used, const std::string& readme_port) {
    if (readme_port.empty()) return text;
    const std::string from = ":" + std::to_string(used);
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
        const size_t end = at + from.size();
        if (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) continue;
        text.replace(at, from.size(), ":" + readme_port);
    }
    return text;
}

std::string readme_port_of(const std::string& command) {
    std::smatch m;
    return std::regex_search(command, m, kServerPort) ? m[2].str() : std::string();
}

// A shown debugger session: its commands, and the lines shown for each.
struct Session {
    std::vector<std::string> commands;
    std::vector<std::vector<std::string>> shown;
    std::vector<size_t> first;  // index of each command's first shown line in the block
};

Session session_of(const Shown& block) {
    Session s;
    for (size_t i = 0; i < block.lines.size(); ++i) {
        const std::string& l = block.lines[i];
        if (starts_with(l, "(gdb) ")) {
            s.commands.push_back(l.substr(6));
            s.shown.emplace_back();
            s.first.push_back(i + 1);
        } else if (!s.shown.empty()) {
            s.shown.back().push_back(l);
        }
    }
    return s;
}

// The batch command line that runs a shown session; each command's output follows a mark of its own.
std::string session_command(const std::string& gdb_line, const Session& s) {
    std::string cmd = "gdb-multiarch -batch -nx" + gdb_line.substr(std::string("gdb-multiarch").size());
    for (size_t i = 0; i < s.commands.size(); ++i)
        cmd += " -ex " + shell_quoted("echo @@" + std::to_string(i) + "@@\\n") + " -ex " + shell_quoted(s.commands[i]);
    return cmd + " 2>&1";
}

class ReadmeCheck {
public:
    explicit ReadmeCheck(std::vector<std::string> readme) : fresh_(std::move(readme)) {}

    // Compares lines shown at README index `first` on with what was printed.
    void compare(size_t first, const std::vector<std::string>& shown, const std::vector<std::string>& printed) {
        const Comparison c = compare_shown(shown, printed);
        for (size_t i = 0; i < shown.size(); ++i)
            fresh_[first + i] = c.refreshed_lines[i].empty() ? "" : "    " + c.refreshed_lines[i];
        if (c.missing.empty()) return;
        stale_ = true;
        std::string printed_text;
        for (const auto& l : printed) printed_text += "    " + l + "\n";
        std::string missing;
        for (const auto& l : c.missing) missing += "    " + l + "\n";
        ADD_FAILURE() << "README.md:" << first + 1 << ": the README shows lines the run did not print:\n"
                      << missing << "What it printed:\n"
                      << printed_text
                      << (c.refreshable ? "Only figures moved: README.refreshed.md has them.\n"
                                        : "The text changed: the README needs a hand here.\n");
    }

    ~ReadmeCheck() {
        const std::string path = std::string(BRINDLE_BUILD_DIR) + "/README.refreshed.md";
        if (!stale_) {
            std::error_code ec;
            fs::remove(path, ec);  // an earlier run's, out of date now
            return;
        }
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < fresh_.size(); ++i) out << fresh_[i] << (i + 1 < fresh_.size() ? "\n" : "");
        ADD_FAILURE() << "The README with the figures these runs printed: " << path << "\n  diff -u README.md " << path
                      << "\n  cp " << path << " README.md   # when the changes are the expected ones";
    }

private:
    std::vector<std::string> fresh_;  // the README, its shown blocks as the runs printed them
    bool stale_ = false;
};

TEST(ReadmeExamples, RunAsWritten) {
    const std::string readme = read_file(BRINDLE_README);
    const std::vector<std::string> readme_lines = split_lines(readme);
    const std::vector<Example> all = examples(readme_lines);
    size_t runs = 0, shown = 0;
    for (const auto& e : all) {
        runs += is_run(e.command);
        shown += e.shown.has_value();
    }
    ASSERT_GE(runs, 10u) << "the README's examples were not found: has its layout changed?";
    ASSERT_GE(shown, 5u) << "the README's shown outputs were not found: has its layout changed?";
    ReadmeCheck check(readme_lines);

    TempDir dir;
    fs::create_directory_symlink(BRINDLE_BUILD_DIR, dir.path() / "build");
    const std::string path = fs::path(BRINDLE_SIM).parent_path().string() + ":" + std::getenv("PATH");
    auto compare_output = [&](const Example& e, const std::string& printed) {
        if (!e.shown) return;
        if (e.shown->kind != Shown::Kind::Output) {
            ADD_FAILURE() << "README.md:" << e.line << ": a gdb session shown for a command that is not a debugger";
            return;
        }
        check.compare(e.shown->first, e.shown->lines, output_lines(printed));
    };
    bool broken = false;  // a command failed: the ones after it would only say the same, slowly
    for (size_t i = 0; i < all.size() && !broken; ++i) {
        const Example& e = all[i];
        SCOPED_TRACE("README.md:" + std::to_string(e.line) + ": " + e.command);
        if (is_debugger(e.command)) {
            ADD_FAILURE() << "a debugger example without a debugger run before it";
            continue;
        }
        if (!is_run(e.command)) {
            const auto r = test::run_shell("PATH='" + path + "'; " + e.command, {.cwd = dir.path().string()});
            if (r.status != 0) {
                ADD_FAILURE() << "exit " << r.status << "\n" << r.out << r.err;
                broken = true;
            }
            compare_output(e, r.out + r.err);
            continue;
        }
        // exec: the signal goes to the tool itself, not to a shell waiting for it.
        const uint16_t port = free_port();
        const std::string readme_port = readme_port_of(e.command);
        ChildProcess p(
            {"/bin/sh", "-c", "PATH='" + path + "'; exec " + with_port(bounded(e.command), kServerPort, port)},
            {.cwd = dir.path().string()});
        const bool open_ended =
            e.command.find("--realtime") != std::string::npos || e.command.find("--gdb ") != std::string::npos;
        if (!open_ended) {
            ASSERT_TRUE(p.wait_exit()) << p.err();
            if (p.status() != promised_status(e.command)) {
                ADD_FAILURE() << "exit " << p.status() << ", not " << promised_status(e.command) << "\n" << p.err();
                broken = true;
            }
            compare_output(e, with_readme_port(p.out() + "\n" + p.err(), port, readme_port));
            continue;
        }
        if (i + 1 < all.size() && is_debugger(all[i + 1].command)) {
            const Example& g = all[++i];
            SCOPED_TRACE("README.md:" + std::to_string(g.line) + ": " + g.command);
            ASSERT_FALSE(p.wait_for_err_line("brindle-sim: gdb: listening", std::chrono::seconds(10)).empty())
                << p.err();
            const std::string gdb_line = with_port(g.command, kDebuggerPort, port);
            if (g.shown && g.shown->kind == Shown::Kind::GdbSession) {
                const Session s = session_of(*g.shown);
                const auto r = test::run_shell("PATH='" + path + "'; " + session_command(gdb_line, s),
                                               {.cwd = dir.path().string()});
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                // Each command's output, by the marks between them.
                const std::string text = with_readme_port(r.out, port, readme_port);
                for (size_t c = 0; c < s.commands.size(); ++c) {
                    const std::string mark = "@@" + std::to_string(c) + "@@\n";
                    const size_t from = text.find(mark);
                    const size_t to = text.find("@@" + std::to_string(c + 1) + "@@\n");
                    const std::string part = from == std::string::npos
                                                 ? std::string()
                                                 : text.substr(from + mark.size(), to - from - mark.size());
                    SCOPED_TRACE("(gdb) " + s.commands[c]);
                    check.compare(g.shown->first + s.first[c], s.shown[c], output_lines(part));
                }
            } else {
                const auto r =
                    test::run_shell("PATH='" + path + "'; " + gdb_line + " 2>&1", {.cwd = dir.path().string()});
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                compare_output(g, with_readme_port(r.out, port, readme_port));
            }
        } else {
            p.wait_for_out("\x01 never printed", std::chrono::seconds(3));
        }
        if (p.running()) ::kill(p.pid(), SIGTERM);
        ASSERT_TRUE(p.wait_exit()) << p.err();
        EXPECT_EQ(p.status(), p.err().find("stopped because of signal 15") != std::string::npos ? 128 + SIGTERM : 0)
            << p.err();
        EXPECT_EQ(p.err().find("--help"), std::string::npos) << p.err();
        if (!e.shown) continue;
        compare_output(e, with_readme_port(p.out() + "\n" + p.err(), port, readme_port));
    }

    // What the examples wrote, as a reader running them from the top of the checkout would find it.
    const std::string source = fs::path(BRINDLE_README).parent_path().string();
    if (test::run_shell("git -C '" + source + "' rev-parse --is-inside-work-tree").status != 0) {
        std::cout << "[ SKIPPED  ] the files the examples leave: " << source << " is not a git checkout\n";
        return;
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name == "build") continue;
        const std::string as_in_checkout = name + (entry.is_directory() && !entry.is_symlink() ? "/" : "");
        EXPECT_EQ(test::run_shell("git -C '" + source + "' check-ignore -q " + shell_quoted(as_in_checkout)).status, 0)
            << "the examples leave " << as_in_checkout << " in the checkout, and .gitignore does not ignore it";
    }
}

}  // namespace
}  // namespace brindle::cli_test
