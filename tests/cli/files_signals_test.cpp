// Files and signals as users meet them: outputs on a full disk, a read-only or vanished directory,
// through links to files and devices; inputs from pipes, FIFOs, process substitution and endless
// devices; stop signals once, twice and SIGKILL. Each case checks the exit status, the one line on
// standard error and what is left on disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "sim/signal/vcd_input.h"

namespace brindle::cli_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool is_symlink_to(const std::string& link, const std::string& target) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec).string() == target;
}

// A small file system of our own, for a full disk or a read-only directory. Mounting needs root
// and a system that allows it (not every container does).
class SmallFs {
public:
    SmallFs(const std::string& at, const char* options, unsigned long flags = 0) : at_(at) {
        fs::create_directory(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", flags, options) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallFs() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallFs(const SmallFs&) = delete;
    SmallFs& operator=(const SmallFs&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string at_;
    bool mounted_ = false;
    std::string why_;
};

// A trace that is whole: its header complete and every line parsed.
void expect_complete_trace(const std::string& path) {
    const std::string vcd = read_file(path);
    EXPECT_TRUE(has(vcd, "$enddefinitions")) << vcd.substr(0, 200);
    EXPECT_NO_THROW(sim::VcdSource(path, "PF0"));  // the whole file parses
}

// --- outputs ---------------------------------------------------------------------------------

struct OutputCase {
    const char* name;
    // Prepares the directory and returns the tool's arguments (run there).
    std::function<std::vector<std::string>(TempDir&)> setup;
    int status;
    const char* message;  // must appear on standard error ("" for a run that succeeds)
    // What must hold afterwards, beyond the status and message.
    std::function<void(TempDir&, const ToolResult&)> check;
    const char* mount_options = nullptr;  // a small tmpfs at "small" first
    unsigned long mount_flags = 0;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputFaults : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFaults, StatusMessageAndWhatIsLeft) {
    const OutputCase& c = GetParam();
    TempDir dir;
    std::optional<SmallFs> small;
    if (c.mount_options) {
        small.emplace(dir.file("small"), c.mount_options, c.mount_flags);
        if (!small->mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << small->why();
    }
    const std::vector<std::string> args = c.setup(dir);
    const ToolResult r = run_tool(args, dir.path().string());
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
        EXPECT_EQ(r.err.rfind("brindle-sim: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line:\n" << r.err;
    }
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    c.check(dir, r);
}

// Fills the file system at `dir` to the last byte, so that the next write there fails.
void fill_up(const std::string& dir) {
    const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the filler in " + dir);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {}
    while (::write(fd, block.data(), 1) > 0) {}
    ::close(fd);
}

// A run of every output that can be a file, with earlier files beside them, and the one named by
// `last` on a full disk: it fails only when the run ends and its file is written out, after all
// the others are complete. None of them may then appear, and every earlier file stays as it was.
OutputCase failing_last(const char* name, const char* option, const char* file, const char* message) {
    return OutputCase{name,
                      [=](TempDir& d) {
                          d.write("ser.txt", "OLD\n");
                          d.write("run.json", "an earlier summary\n");
                          fill_up(d.file("small"));
                          std::vector<std::string> args{"--freq",         "1kHz",       "--duration", "1s",
                                                        "--serial",       "ser.txt",    "--trace",    "t.vcd",
                                                        "--profile",      "run.folded", "--coverage", "run.info",
                                                        "--summary-json", "run.json"};
                          // The failing output moves to the full disk.
                          for (size_t i = 0; i + 1 < args.size(); ++i)
                              if (args[i] == option) args[i + 1] = std::string("small/") + file;
                          return args;
                      },
                      3,
                      message,
                      [](TempDir& d, const ToolResult&) {
                          EXPECT_EQ(read_file(d.file("ser.txt")), "OLD\n");
                          EXPECT_EQ(d.entries(), (std::vector<std::string>{"run.json", "ser.txt", "small"}));
                          EXPECT_EQ(read_file(d.file("run.json")), "an earlier summary\n");
                          EXPECT_EQ(std::distance(fs::directory_iterator(d.file("small")), fs::directory_iterator()), 1)
                              << "a temporary was left on the full disk";
                      },
                      "size=64k"};
}

// A run that sends many reports: enough to fill a small disk (128 KiB is about 19 s of board time
// at 200 Hz), bounded in board time so an image that never reports ends it.
std::vector<std::string> many_reports(std::vector<std::string> outputs) {
    std::vector<std::string> args{"--freq", "200Hz", "--until-reports", "100000", "--duration", "60s"};
    args.insert(args.end(), outputs.begin(), outputs.end());
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFaults,
    ::testing::Values(
        OutputCase{"SerialOnAFullDisk",
                   [](TempDir& d) {
                       d.write("small/earlier.txt", "an earlier run\n");
                       return many_reports({"--serial", "small/big.txt"});
                   },
                   3, "--serial: cannot write 'small/big.txt': No space left on device",
                   [](TempDir& d, const ToolResult&) {
                       // No temporary is left filling the disk; the other file is untouched.
                       EXPECT_EQ(fs::directory_iterator(d.file("small"))->path().filename(), "earlier.txt");
                       EXPECT_EQ(std::distance(fs::directory_iterator(d.file("small")), fs::directory_iterator()), 1);
                       EXPECT_EQ(read_file(d.file("small/earlier.txt")), "an earlier run\n");
                   },
                   "size=128k"},
        OutputCase{"TraceOnAFullDisk",
                   [](TempDir& d) {
                       d.write("small/run.vcd", "an earlier trace\n");
                       return std::vector<std::string>{"--freq",   "10kHz", "--duration", "60s",
                                                       "--serial", "none",  "--trace",    "small/run.vcd"};
                   },
                   3, "--trace: cannot write 'small/run.vcd': No space left on device",
                   [](TempDir& d, const ToolResult&) {
                       EXPECT_EQ(std::distance(fs::directory_iterator(d.file("small")), fs::directory_iterator()), 1);
                       EXPECT_EQ(read_file(d.file("small/run.vcd")), "an earlier trace\n");
                   },
                   "size=128k"},
        OutputCase{"ReadOnlyDirectory",
                   [](TempDir&) {
                       return std::vector<std::string>{"--serial", "small/out.txt", "--duration", "1s"};
                   },
                   2, "--serial: cannot create 'small/out.txt': Read-only file system",
                   [](TempDir& d, const ToolResult&) { EXPECT_TRUE(fs::is_empty(d.file("small"))); }, "size=64k",
                   MS_RDONLY},
        OutputCase{"LinksToARegularFileStayLinks",
                   [](TempDir& d) {
                       d.write("real.txt", "an earlier run\n");
                       fs::create_symlink("real.txt", d.file("serial.txt"));
                       fs::create_directory(d.file("sub"));
                       d.write("sub/target.vcd", "an earlier trace\n");
                       fs::create_symlink("sub/target.vcd", d.file("hop.vcd"));
                       fs::create_symlink("hop.vcd", d.file("run.vcd"));  // two links to follow
                       return std::vector<std::string>{"--duration", "1s",      "--serial",
                                                       "serial.txt", "--trace", "run.vcd"};
                   },
                   0, "",
                   [](TempDir& d, const ToolResult&) {
                       EXPECT_TRUE(is_symlink_to(d.file("serial.txt"), "real.txt"));
                       EXPECT_TRUE(is_symlink_to(d.file("run.vcd"), "hop.vcd"));
                       EXPECT_TRUE(is_symlink_to(d.file("hop.vcd"), "sub/target.vcd"));
                       EXPECT_EQ(report_values(read_file(d.file("real.txt"))).size(), 3u);
                       EXPECT_TRUE(has(read_file(d.file("sub/target.vcd")), "$enddefinitions"));
                       EXPECT_EQ(d.entries(),
                                 (std::vector<std::string>{"hop.vcd", "real.txt", "run.vcd", "serial.txt", "sub"}));
                       EXPECT_EQ(std::distance(fs::directory_iterator(d.file("sub")), fs::directory_iterator()), 1);
                   }},
        OutputCase{"DanglingLinkCreatesItsTarget",
                   [](TempDir& d) {
                       fs::create_symlink("made.txt", d.file("serial.txt"));
                       return std::vector<std::string>{"--duration", "1s", "--serial", "serial.txt"};
                   },
                   0, "",
                   [](TempDir& d, const ToolResult&) {
                       EXPECT_TRUE(is_symlink_to(d.file("serial.txt"), "made.txt"));
                       EXPECT_EQ(report_values(read_file(d.file("made.txt"))).size(), 3u);
                   }},
        OutputCase{"LinkToDevNull",
                   [](TempDir& d) {
                       fs::create_symlink("/dev/null", d.file("discard.txt"));
                       return std::vector<std::string>{"--duration",  "1s",      "--serial",
                                                       "discard.txt", "--trace", "/dev/null"};
                   },
                   0, "3 reports printed",
                   [](TempDir& d, const ToolResult&) {
                       EXPECT_TRUE(is_symlink_to(d.file("discard.txt"), "/dev/null"));
                       struct stat st {};
                       ASSERT_EQ(::stat("/dev/null", &st), 0);
                       EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";
                       EXPECT_EQ(d.entries(), std::vector<std::string>{"discard.txt"});
                   }},
        OutputCase{"LinkToOwnStandardOutput",
                   [](TempDir& d) {
                       fs::create_symlink("/proc/self/fd/1", d.file("mystdout"));
                       return std::vector<std::string>{"--duration", "1s", "--serial", "none", "--trace", "mystdout"};
                   },
                   0, "",
                   [](TempDir& d, const ToolResult& r) {
                       EXPECT_TRUE(is_symlink_to(d.file("mystdout"), "/proc/self/fd/1"));
                       EXPECT_EQ(r.out.rfind("$version brindle-sim $end", 0), 0u) << r.out;
                       EXPECT_TRUE(has(r.out, "$enddefinitions")) << r.out;
                       EXPECT_EQ(d.entries(), std::vector<std::string>{"mystdout"});
                   }},
        // Every output named /dev/null (through a link too), the live log included: all are discarded.
        OutputCase{"DevNullForEveryOutput",
                   [](TempDir& d) {
                       fs::create_symlink("/dev/null", d.file("discard"));
                       return std::vector<std::string>{"--duration",     "1s",        "--serial",  "/dev/null",
                                                       "--serial-log",   "/dev/null", "--trace",   "discard",
                                                       "--coverage",     "/dev/null", "--profile", "/dev/null",
                                                       "--summary-json", "/dev/null"};
                   },
                   0, "3 reports printed",
                   [](TempDir& d, const ToolResult&) { EXPECT_EQ(d.entries(), std::vector<std::string>{"discard"}); }},
        failing_last("SummaryJsonFailingLastPublishesNothing", "--summary-json", "run.json",
                     "--summary-json: cannot write 'small/run.json': No space left on device"),
        failing_last("CoverageFailingLastPublishesNothing", "--coverage", "run.info",
                     "--coverage: cannot write 'small/run.info': No space left on device"),
        failing_last("ProfileFailingLastPublishesNothing", "--profile", "run.folded",
                     "--profile: cannot write 'small/run.folded': No space left on device")),
    [](const auto& info) { return info.param.name; });

TEST(OutputFaults, DirectoryRemovedDuringTheRunEndsWithExitThree) {
    TempDir dir;
    fs::create_directory(dir.file("gone"));
    test::ChildProcess p(tool_argv({"--realtime", "--duration", "3s", "--serial", dir.file("gone/out.txt")}));
    std::this_thread::sleep_for(1s);  // the output is open by now (it is opened before the run)
    fs::remove(dir.file("gone"));     // empty: the temporary has no name in it
    ASSERT_TRUE(p.wait_exit(30s)) << p.err();
    EXPECT_EQ(p.status(), 3) << p.err();
    EXPECT_TRUE(has(p.err(), "--serial: cannot write '" + dir.file("gone/out.txt") + "': No such file or directory"))
        << p.err();
    EXPECT_TRUE(dir.entries().empty());
}

// The last output cannot be put in place although it was written in full (its name is a mount
// point, which nothing may be renamed over): the outputs already swapped in are swapped back, so
// every earlier file is as it was and no temporary is left.
TEST(OutputFaults, LastOutputThatCannotBePutInPlaceUndoesTheOthers) {
    TempDir dir;
    dir.write("ser.txt", "OLD\n");
    dir.write("t.vcd", "an earlier trace\n");
    const std::string json = dir.write("run.json", "an earlier summary\n");
    const std::string cover = dir.write("cover.json", "what the mount shows\n");
    if (::mount(cover.c_str(), json.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    const ToolResult r = run_tool(
        {"--freq", "1kHz", "--duration", "1s", "--serial", "ser.txt", "--trace", "t.vcd", "--summary-json", "run.json"},
        dir.path().string());
    ::umount2(json.c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "brindle-sim: --summary-json: cannot write 'run.json': Device or resource busy\n");
    EXPECT_TRUE(read_file(dir.file("ser.txt")) == "OLD\n") << "the serial output was left in place";
    EXPECT_TRUE(read_file(dir.file("t.vcd")) == "an earlier trace\n") << "the trace was left in place";
    EXPECT_EQ(read_file(json), "an earlier summary\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cover.json", "run.json", "ser.txt", "t.vcd"}));
}

// --- inputs ----------------------------------------------------------------------------------

struct InputCase {
    const char* name;
    const char* script;  // bash; $SIM is the tool, $ELF the image, run in a fresh directory
    int status;
    const char* message;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class InputKinds : public ::testing::TestWithParam<InputCase> {};

constexpr const char* kVcd =
    "printf '$timescale 1 us $end\\n$var wire 1 ! d $end\\n$enddefinitions $end\\n#0\\n0!\\n"
    "#100000\\n1!\\n#200000\\n0!\\n#300000\\n1!\\n#400000\\n0!\\n#500000\\n1!\\n'";

// Runs the case's script in `dir` and checks its status and message.
void run_script(const InputCase& c, const TempDir& dir) {
    const std::string script =
        std::string("SIM='") + BRINDLE_SIM + "'; ELF='" + BRINDLE_ELF + "'; VCD() { " + kVcd + "; }; " + c.script;
    test::ChildProcess p({"/bin/bash", "-c", script}, {.cwd = dir.path().string()});
    ASSERT_TRUE(p.wait_exit(60s)) << "hung:\n" << p.err();
    EXPECT_EQ(p.status(), c.status) << p.err();
    EXPECT_TRUE(has(p.err(), c.message)) << p.err();
}

TEST_P(InputKinds, ReadOnceWhateverTheFileIs) {
    TempDir dir;
    run_script(GetParam(), dir);
    for (const auto& name : dir.entries()) EXPECT_TRUE(name == "fifo") << "left behind: " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputKinds,
    ::testing::Values(
        InputCase{"EdgesFromAPipe", "printf '10ms\\n20ms\\n30ms\\n' | $SIM --edges /dev/stdin --duration 1s", 0,
                  "3 edges sent, 3 captures taken, 3 reports printed"},
        InputCase{"EdgesFromProcessSubstitution", "$SIM --edges <(printf '10ms\\n20ms\\n30ms\\n') --duration 1s", 0,
                  "3 edges sent, 3 captures taken, 3 reports printed"},
        InputCase{"EdgesFromAFifoWithALateWriter",
                  "mkfifo fifo; (sleep 0.5; printf '10ms\\n20ms\\n30ms\\n' > fifo) & $SIM --edges fifo --duration 1s",
                  0, "3 edges sent, 3 captures taken, 3 reports printed"},
        InputCase{"VcdFromAPipe", "VCD | $SIM --vcd-in /dev/stdin --signal d --duration 1s", 0,
                  "3 edges sent, 3 captures taken, 3 reports printed"},
        InputCase{"VcdFromProcessSubstitution", "$SIM --vcd-in <(VCD) --signal d --duration 1s", 0,
                  "3 edges sent, 3 captures taken, 3 reports printed"},
        InputCase{"ImageFromAFifo", "mkfifo fifo; cat \"$ELF\" > fifo & $SIM fifo --duration 1s", 0,
                  "3 reports printed"},
        InputCase{"ImageFromAPipe", "cat \"$ELF\" | $SIM /dev/stdin --duration 1s", 0, "3 reports printed"},
        InputCase{"EndlessVcd", "$SIM --vcd-in /dev/zero --signal d", 2,
                  "--vcd-in: cannot read '/dev/zero': more than 256 MiB"},
        InputCase{"EndlessEdgeList", "$SIM --edges /dev/zero", 2,
                  "--edges: cannot read '/dev/zero': more than 256 MiB"},
        InputCase{"EndlessImage", "$SIM /dev/zero", 2, "/dev/zero: cannot read: more than 256 MiB"}),
    [](const auto& info) { return info.param.name; });

// An output pipe whose reader goes away (`| head`): the write fails with EPIPE instead of a
// SIGPIPE killing the run half-way. The serial console on standard output is the run's own
// stream, so its reader leaving ends the run as a success with the other files complete; a trace
// that loses its reader is an output error.
class ReaderGoes : public ::testing::TestWithParam<InputCase> {};

TEST_P(ReaderGoes, EndsCleanly) {
    TempDir dir;
    run_script(GetParam(), dir);
    for (const auto& name : dir.entries()) EXPECT_TRUE(name == "run.vcd") << "left behind: " << name;
    if (fs::exists(dir.file("run.vcd"))) expect_complete_trace(dir.file("run.vcd"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderGoes,
    ::testing::Values(
        InputCase{"SerialOnStandardOutput",
                  "$SIM --freq 1kHz --duration 100s --serial stdout --trace run.vcd | head -c 10 >/dev/null; "
                  "exit ${PIPESTATUS[0]}",
                  0, "stopped because standard output was closed"},
        InputCase{"TraceOnStandardOutput",
                  "$SIM --freq 1kHz --duration 100s --serial none --trace /dev/stdout | head -c 10 >/dev/null; "
                  "exit ${PIPESTATUS[0]}",
                  3, "--trace: cannot write '/dev/stdout': Broken pipe"}),
    [](const auto& info) { return info.param.name; });

TEST(InputKinds, FifoWithoutAWriterStopsOnTheFirstSignal) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    test::ChildProcess p(tool_argv({"--edges", dir.file("fifo")}));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(p.running()) << p.err();
    ::kill(p.pid(), SIGTERM);
    ASSERT_TRUE(p.wait_exit(10s)) << "a stop signal did not end the wait for a writer";
    EXPECT_EQ(p.status(), 128 + SIGTERM) << p.err();
    EXPECT_TRUE(has(p.err(), "stopped by signal 15 (Terminated) while waiting for input from")) << p.err();
}

// --- stop signals ----------------------------------------------------------------------------

TEST(StopSignals, WaitingForASerialClientEndsWithOneLine) {
    TempDir dir;
    test::ChildProcess p(tool_argv({"--serial", "tcp::0,wait", "--trace", dir.file("run.vcd")}));
    ASSERT_NE(p.wait_for_err_line("brindle-sim: serial: waiting for a client", 20s), "") << p.err();
    ::kill(p.pid(), SIGTERM);
    ASSERT_TRUE(p.wait_exit(10s)) << "a stop signal did not end the wait for a client";
    EXPECT_EQ(p.status(), 128 + SIGTERM) << p.err();
    EXPECT_TRUE(has(p.err(), "brindle-sim: stopped by signal 15 (Terminated) while waiting for a serial client"))
        << p.err();
    EXPECT_TRUE(dir.entries().empty()) << "the run never started, so it leaves no trace";
}

// A long run paced to the wall clock, its reports on standard output and its trace in run.vcd
// beside an earlier one; returns once the first report has arrived, so the run is under way.
struct LongRun {
    explicit LongRun(const TempDir& dir, std::vector<std::string> serial = {},
                     std::vector<std::string> (*wrap)(std::vector<std::string>) = nullptr)
        : p([&] {
              std::vector<std::string> args{"--freq", "100Hz",   "--realtime",       "--duration",
                                            "60s",    "--trace", dir.file("run.vcd")};
              args.insert(args.end(), serial.begin(), serial.end());
              return wrap ? wrap(tool_argv(args)) : tool_argv(args);
          }()) {}
    test::ChildProcess p;
};

// The tool run where it cannot make a nameless temporary: /proc is hidden in a mount namespace
// of its own, so the link that would give the temporary its name is not there and each output
// uses a named temporary beside its target, which the signal handling must then remove itself.
std::vector<std::string> without_proc(std::vector<std::string> argv) {
    std::vector<std::string> wrapped{"/usr/bin/unshare",
                                     "--mount",
                                     "--propagation",
                                     "private",
                                     "/bin/sh",
                                     "-c",
                                     "umount -l /proc && exec \"$0\" \"$@\""};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// Whether this system lets a test hide /proc (it needs the right to make mount namespaces).
bool can_hide_proc() {
    static const bool can = [] {
        test::ChildProcess p(without_proc({"/bin/true"}));
        return p.wait_exit(10s) && p.status() == 0;
    }();
    return can;
}

// A named temporary beside `target` in `dir` (".run.vcd.<random>.tmp").
bool has_named_temporary(const TempDir& dir, const std::string& target) {
    for (const auto& name : dir.entries())
        if (name.rfind("." + target + ".", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
            return true;
    return false;
}

// Each stop signal a user or a supervisor sends: Ctrl-C, kill and timeout, a closed terminal.
class OneStopSignal : public ::testing::TestWithParam<int> {};

TEST_P(OneStopSignal, EndsWithSummaryAndCompleteFiles) {
    const int sig = GetParam();
    TempDir dir;
    dir.write("run.vcd", "an earlier trace\n");
    LongRun run(dir);
    ASSERT_TRUE(run.p.wait_for_out("Time between edges", 20s)) << run.p.err();
    ::kill(run.p.pid(), sig);
    ASSERT_TRUE(run.p.wait_exit(20s));
    EXPECT_EQ(run.p.status(), 128 + sig) << run.p.err();
    EXPECT_TRUE(has(run.p.err(), "stopped because of signal " + std::to_string(sig))) << run.p.err();
    // A signal that lands right after the first report may find a single capture ("1 capture taken").
    EXPECT_TRUE(has(run.p.err(), "captures taken") || has(run.p.err(), "1 capture taken")) << "no summary:\n"
                                                                                           << run.p.err();
    expect_complete_trace(dir.file("run.vcd"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"run.vcd"});
}

INSTANTIATE_TEST_SUITE_P(Signals, OneStopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(StopSignals, OneSigtermWithNamedTemporariesCompletesTheFiles) {
    if (!can_hide_proc()) GTEST_SKIP() << "cannot make a mount namespace here";
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer runtime reads its options and checks for leaks at exit through /proc.
    GTEST_SKIP() << "a sanitizer build cannot run without /proc";
#endif
    TempDir dir;
    dir.write("run.vcd", "an earlier trace\n");
    LongRun run(dir, {}, without_proc);
    ASSERT_TRUE(run.p.wait_for_out("Time between edges", 20s)) << run.p.err();
    ASSERT_TRUE(has_named_temporary(dir, "run.vcd")) << "the run did not take the named-temporary path";
    ::kill(run.p.pid(), SIGTERM);
    ASSERT_TRUE(run.p.wait_exit(20s));
    EXPECT_EQ(run.p.status(), 128 + SIGTERM) << run.p.err();
    expect_complete_trace(dir.file("run.vcd"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"run.vcd"});
}

TEST(StopSignals, TwoSigtermsAtOnceAreOneRequest) {
    // GNU timeout signals the process and then its process group: the same request twice.
    TempDir dir;
    LongRun run(dir);
    ASSERT_TRUE(run.p.wait_for_out("Time between edges", 20s)) << run.p.err();
    ::kill(run.p.pid(), SIGTERM);
    ::kill(run.p.pid(), SIGTERM);
    ASSERT_TRUE(run.p.wait_exit(20s));
    EXPECT_EQ(run.p.status(), 128 + SIGTERM) << run.p.err();
    EXPECT_TRUE(has(run.p.err(), "stopped because of signal 15")) << run.p.err();
    expect_complete_trace(dir.file("run.vcd"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"run.vcd"});
}

// Waits until the pipe behind `reader` is full (what it holds stops growing): from then on every
// write of the run waits for the reader.
bool wait_until_full(int reader) {
    int queued = 0, before = -1;
    for (auto until = test::Clock::now() + 30s; test::Clock::now() < until && (queued == 0 || queued != before);) {
        before = queued;
        std::this_thread::sleep_for(500ms);
        if (::ioctl(reader, FIONREAD, &queued) != 0) return false;
    }
    std::this_thread::sleep_for(200ms);
    return queued > 0 && queued == before;
}

// The serial output goes to a FIFO whose reader never reads, so the run, and then its finish,
// waits on a full pipe: the first signal cannot complete it, a second one a while later ends the
// process at once. With a nameless temporary, and with a named one that the at-once exit removes.
class LaterSecondSignal : public ::testing::TestWithParam<bool> {};

TEST_P(LaterSecondSignal, EndsAtOnceLeavingEarlierFiles) {
    const bool named = GetParam();
    if (named && !can_hide_proc()) GTEST_SKIP() << "cannot make a mount namespace here";
    TempDir dir;
    dir.write("run.vcd", "an earlier trace\n");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::vector<std::string> argv =
        tool_argv({"--freq", "200Hz", "--duration", "3600s", "--serial", fifo, "--trace", dir.file("run.vcd")});
    test::ChildProcess p(named ? without_proc(argv) : argv);
    ASSERT_TRUE(wait_until_full(reader)) << p.err();
    ASSERT_TRUE(p.running()) << p.err();
    EXPECT_EQ(has_named_temporary(dir, "run.vcd"), named) << "not the kind of temporary this case is about";
    ::kill(p.pid(), SIGTERM);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(p.running()) << "finished although its reader never read:\n" << p.err();
    ::kill(p.pid(), SIGTERM);
    ASSERT_TRUE(p.wait_exit(10s));
    ::close(reader);
    EXPECT_EQ(p.status(), 128 + SIGTERM) << p.err();
    EXPECT_TRUE(has(p.err(), "stopped at once by a second signal")) << p.err();
    EXPECT_EQ(read_file(dir.file("run.vcd")), "an earlier trace\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "run.vcd"}));
}

TEST(StopSignals, LaterSecondSignalRemovesThePtyLink) {
    // The trace goes to a FIFO nobody reads, so the run is stuck; the link to its terminal must not
    // outlive it when a second signal ends it at once.
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    test::ChildProcess p(
        tool_argv({"--freq", "10kHz", "--duration", "3600s", "--serial", "pty:" + dir.file("uart0"), "--trace", fifo}));
    ASSERT_TRUE(wait_until_full(reader)) << p.err();
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(dir.file("uart0")))) << p.err();
    ::kill(p.pid(), SIGTERM);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(p.running()) << "finished although its reader never read:\n" << p.err();
    ::kill(p.pid(), SIGTERM);
    ASSERT_TRUE(p.wait_exit(10s));
    ::close(reader);
    EXPECT_EQ(p.status(), 128 + SIGTERM) << p.err();
    EXPECT_TRUE(has(p.err(), "stopped at once by a second signal")) << p.err();
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"fifo"});
}

INSTANTIATE_TEST_SUITE_P(Temporaries, LaterSecondSignal, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Nameless"; });

TEST(StopSignals, SigkillLeavesNoTemporary) {
    TempDir dir;
    dir.write("run.vcd", "an earlier trace\n");
    LongRun run(dir, {"--serial", "stdout"});
    ASSERT_TRUE(run.p.wait_for_out("Time between edges", 20s)) << run.p.err();
    ::kill(run.p.pid(), SIGKILL);
    ASSERT_TRUE(run.p.wait_exit(10s));
    EXPECT_EQ(run.p.status(), 128 + SIGKILL);
    EXPECT_EQ(read_file(dir.file("run.vcd")), "an earlier trace\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"run.vcd"});
}

// --- image layout ----------------------------------------------------------------------------

// The program header entries of the image's loadable segments, in file order.
std::vector<size_t> load_headers(const std::string& elf) {
    const uint32_t phoff = get32(elf, 28);
    const uint16_t phentsize = get16(elf, 42), phnum = get16(elf, 44);
    std::vector<size_t> out;
    for (uint16_t i = 0; i < phnum; ++i) {
        const size_t ph = phoff + size_t{i} * phentsize;
        if (get32(elf, ph) == 1) out.push_back(ph);
    }
    return out;
}
// Field offsets in an ELF32 program header.
constexpr size_t kVaddr = 8, kPaddr = 12, kFilesz = 16;

// The segment whose load and run addresses differ: the initialised data copied to RAM.
size_t data_header(const std::string& elf) {
    for (size_t ph : load_headers(elf))
        if (get32(elf, ph + kVaddr) != get32(elf, ph + kPaddr) && get32(elf, ph + kFilesz) > 0) return ph;
    throw std::runtime_error("the image has no data segment");
}

struct LayoutCase {
    const char* name;
    std::function<void(std::string&)> patch;
    const char* message;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ImageLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ImageLayout, IsRefusedAsABadImage) {
    TempDir dir;
    std::string elf = read_file(BRINDLE_ELF);
    GetParam().patch(elf);
    const ToolResult r = run_tool({dir.write("patched.elf", elf), "--duration", "1s", "--serial", "none"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(has(r.err, GetParam().message)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageLayout,
    ::testing::Values(LayoutCase{"DataLoadImageInsideTheCode",
                                 [](std::string& elf) { put32(elf, data_header(elf) + kPaddr, 0x100); },
                                 "segments overlap where they load: 0x00000000-"},
                      LayoutCase{"DataRunningOverTheStack",
                                 [](std::string& elf) { put32(elf, data_header(elf) + kVaddr, 0x20000100); },
                                 "segments overlap where they run"},
                      LayoutCase{"DataLoadImageOverTheVectorTable",
                                 [](std::string& elf) {
                                     // The code moved up out of the way, the data's load image put at address 0.
                                     for (size_t ph : load_headers(elf))
                                         if (get32(elf, ph + kPaddr) == 0 && get32(elf, ph + kFilesz) > 0) {
                                             put32(elf, ph + kPaddr, 0x10000);
                                             put32(elf, ph + kVaddr, 0x10000);
                                         }
                                     put32(elf, data_header(elf) + kPaddr, 0x0);
                                 },
                                 "over the vector table (0x00000000-0x0000026b)"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brindle::cli_test
