// brindle-sim --coverage and --profile as a user runs them: files, messages, errors, a debugger
// attached, and the coverage every board of a test run contributes.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/coverage/coverage_support.h"

namespace brindle::coverage_test {
namespace {

using Process = test::ChildProcess;
using test::seconds;
namespace fs = std::filesystem;

// Runs brindle-sim as a child process and judges it by its exit status, its standard error and the
// files it leaves behind. Most tests add options to one common short run, write into a temporary
// directory of their own and then parse the coverage or profile that came out. Because the run
// length is fixed, results can be held against known numbers, such as 20 handler entries, or
// against a second recording of the same run.
struct SimResult {
    int status;
    std::string err;
};

// The program path goes in front of the caller's arguments. A run that overstays 60 seconds is
// only an EXPECT failure, so the caller still gets a result and its own checks on the status add
// the captured error text.
SimResult sim_run(std::vector<std::string> args) {
    args.insert(args.begin(), BRINDLE_SIM);
    Process p(args);
    EXPECT_TRUE(p.wait_exit(seconds(60))) << "brindle-sim did not finish: " << p.err();
    return {p.status(), p.err()};
}

// 205 ms holds twenty 10 ms periods and 5 ms to spare, which is where the 20 entries of
// Timer0AIntHandler come from. The spare time keeps the end of the run away from an edge. Changing
// either value changes the counts and cycle totals expected below.
const std::vector<std::string> kRun = {"--period", "10ms", "--duration", "205ms", "--serial", "none"};

// Works on a copy, so kRun stays the same for the next test. The additions go last, and they may
// include an image path as well as options.
std::vector<std::string> with(std::vector<std::string> more) {
    std::vector<std::string> a = kRun;
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

TEST(Tool, WritesCoverageAndProfileAndShowsTheTopFunctions) {
    test::TempDir dir;
    const SimResult r = sim_run(with({"--coverage", dir.file("run.info"), "--profile", dir.file("run.folded")}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("coverage written to " + dir.file("run.info") + ": lines "), std::string::npos) << r.err;
    // At 16 MHz, 205 ms is 3280000 cycles. The text searched for stops one digit short, so a total
    // a few cycles over, up to 3280009, matches too.
    EXPECT_NE(r.err.find("profile (collapsed stacks) written to " + dir.file("run.folded") + ": 328000"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("RomUartWriteChar"), std::string::npos) << r.err;
    const auto app = parse_lcov(read_file(dir.file("run.info"))).at(app_source());
    EXPECT_EQ(app.entered.at("Timer0AIntHandler"), 20u);
    EXPECT_NE(read_file(dir.file("run.folded")).find(";main;UARTprintf;UARTvprintf;UARTwrite"), std::string::npos);

    const SimResult cg = sim_run(with({"--profile", dir.file("run.cg"), "--profile-format", "callgrind"}));
    ASSERT_EQ(cg.status, 0) << cg.err;
    // rfind with start position 0 can only match at the very beginning, so this demands that the
    // header is the first line of the file.
    EXPECT_EQ(read_file(dir.file("run.cg")).rfind("# callgrind format\n", 0), 0u);
}

// The README's callgrind example: brindle-sim and callgrind_annotate both run from the top of the
// checkout. callgrind_annotate strips its own directory from the file names of fl= and fi= lines but
// not from those of cfi= lines, so a file named absolutely made every called function a second one
// (`firmware/utils/uartstdio.cpp:UARTwrite` and `/.../firmware/utils/uartstdio.cpp:UARTwrite`).
// And a function's own entry is under the file it is defined in, not that of the code its first
// line inlines (a ROM call's, a register helper's); inlined code has entries of its own (fi=).
TEST(Tool, CallgrindAnnotateFromTheCheckoutNamesEachFunctionsFileOneWay) {
    test::TempDir dir;
    const std::string out = dir.file("callgrind.out");
    Process p({BRINDLE_SIM, "--period", "10ms", "--duration", "105ms", "--serial", "null", "--profile", out,
               "--profile-format", "callgrind", BRINDLE_ELF},
              {.cwd = BRINDLE_SOURCE_DIR});
    ASSERT_TRUE(p.wait_exit(seconds(60))) << p.err();
    ASSERT_EQ(p.status(), 0) << p.err();

    test::ChildProcess a({"/usr/bin/env", "callgrind_annotate", "--inclusive=yes", "--threshold=100", out},
                         {.cwd = BRINDLE_SOURCE_DIR});
    ASSERT_TRUE(a.wait_exit(seconds(60)));
    ASSERT_EQ(a.status(), 0) << a.err();
    // Rows are "cycles (share)  file:function", the largest first.
    static const std::regex row(R"(^\s*([\d,]+) \([ \d.]+%\)\s+(\S+):(\w+)$)");
    std::map<std::string, std::vector<std::string>> files_of;  // function -> its files, largest first
    std::istringstream in(a.out());
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        files_of[m[3]].push_back(m[2]);
        EXPECT_NE(m[2].str().front(), '/') << "a file below the checkout named from the root: " << line;
    }
    for (const auto& [fn, file] :
         {std::pair{"UARTwrite", "firmware/utils/uartstdio.cpp"},
          std::pair{"UARTprintf", "firmware/utils/uartstdio.cpp"}, std::pair{"main", "firmware/brindle.cpp"},
          std::pair{"ProcessInterrupt", "firmware/brindle.cpp"}}) {
        ASSERT_FALSE(files_of[fn].empty()) << fn << ":\n" << a.out();
        EXPECT_EQ(files_of[fn].front(), file) << fn << ":\n" << a.out();
        EXPECT_EQ(std::count(files_of[fn].begin(), files_of[fn].end(), file), 1) << fn << ":\n" << a.out();
    }
}

TEST(Tool, BadRequestsExitTwoAndWriteNothing) {
    test::TempDir dir;
    // An image without symbols and debug data, made here from the normal one, serves the line
    // table case. It and the directory "adir" are the only entries that may exist in the temporary
    // directory while the cases run.
    const std::string stripped = dir.file("stripped.elf");
    ASSERT_EQ(run_command({"arm-none-eabi-strip", "-o", stripped, BRINDLE_ELF}).status, 0);
    fs::create_directory(dir.file("adir"));
    const std::string out = dir.file("out.info");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--profile", dir.file("p"), "--profile-format", "flame"},
         "--profile-format 'flame': expected collapsed or callgrind"},
        {{"--profile-format", "callgrind"}, "--profile-format requires --profile"},
        {{"--coverage", dir.file("adir")}, "it is a directory"},
        {{"--coverage", dir.file("missing/x.info")}, "cannot create"},
        {{"--coverage", out, "--profile", out}, "--coverage and --profile name the same file"},
        {{"--coverage", out, stripped}, "has no line table"},
        {{"--coverage", out, fs::path(BRINDLE_ELF).replace_extension(".hex").string()}, "holds flash contents only"},
        {{"--coverage", ""}, "--coverage: the file name is empty"},
    };
    // Each case must fail before the board starts: status 2, its own message, and no "board time"
    // in the output. The directory is shared by the cases, so a file left by one would also show
    // up in the listings of those after it.
    for (const Case& c : cases) {
        const SimResult r = sim_run(with(c.args));
        EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("board time"), std::string::npos) << "it ran: " << r.err;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.file("."))) left.push_back(e.path().filename().string());
        // A directory iterator promises no order, so the names are sorted before they are compared
        // with a fixed list.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"adir", "stripped.elf"})) << c.message;
    }
}

TEST(Tool, ImageFromAPipeGivesItsLineTableFromTheOneRead) {
    // The image is read once; its line table comes from those bytes, not from opening the path again
    // (a pipe has nothing left to give, a FIFO would wait for a second writer forever).
    test::TempDir dir;
    fs::create_directory(dir.file("suite"));
    // The variable is set for brindle-sim alone, not for cat. A shell pipeline returns the status
    // of its last command, so the status checked below is the simulator's.
    const std::string cmd =
        "cat '" + std::string(BRINDLE_ELF) + "' | BRINDLE_COVERAGE_DIR='" + dir.file("suite") + "' '" + BRINDLE_SIM +
        "' /dev/stdin --period 10ms --duration 205ms --serial none --coverage '" + dir.file("run.info") +
        "' --profile '" + dir.file("run.cg") + "' --profile-format callgrind";
    const CommandResult r = run_command({"/bin/sh", "-c", cmd});
    ASSERT_EQ(r.status, 0) << r.out;
    const auto app = parse_lcov(read_file(dir.file("run.info"))).at(app_source());
    EXPECT_EQ(app.entered.at("Timer0AIntHandler"), 20u);
    // Callgrind gives a file name a number in parentheses at first use, as in "fl=(1) path".
    // Finding the source path after ") " and up to the line end shows that the profile carries
    // source files, not just addresses.
    EXPECT_NE(read_file(dir.file("run.cg")).find(") " + app_source() + "\n"), std::string::npos) << "source lines";
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(dir.file("suite"))) written.push_back(e.path().string());
    ASSERT_EQ(written.size(), 1u);
    // The one tracefile in the suite directory comes from the same run as run.info, so both must
    // report the same function entries.
    EXPECT_EQ(parse_lcov(read_file(written[0])).at(app_source()).entered, app.entered);
}

TEST(Tool, StrippedImageProfilesByAddressAndSaysSo) {
    test::TempDir dir;
    const std::string stripped = dir.file("stripped.elf");
    ASSERT_EQ(run_command({"arm-none-eabi-strip", "-o", stripped, BRINDLE_ELF}).status, 0);
    const SimResult r = sim_run(with({"--profile", dir.file("p.folded"), stripped}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("no symbol table: functions are named by their entry addresses"), std::string::npos) << r.err;
    // Frames in a collapsed stack are joined by semicolons, so ";0x" is a frame that is named by
    // an address.
    EXPECT_NE(read_file(dir.file("p.folded")).find(";0x"), std::string::npos);
}

TEST(Tool, DebuggerAttachedRunRecordsTheSame) {
    // Under a debugger the board runs instruction by instruction; what it records must not change.
    if (!fs::exists(BRINDLE_GDB)) GTEST_SKIP() << BRINDLE_GDB << " is needed: apt-get install gdb-multiarch";
    test::TempDir dir;
    // The reference recording, made without a debugger. It has the same period and duration as the
    // run below, or the two could not be compared.
    const SimResult plain =
        sim_run(with({"--coverage", dir.file("plain.info"), "--profile", dir.file("plain.folded")}));
    ASSERT_EQ(plain.status, 0) << plain.err;

    std::vector<std::string> args =
        with({"--gdb", "0", "--coverage", dir.file("gdb.info"), "--profile", dir.file("gdb.folded")});
    args.insert(args.begin(), BRINDLE_SIM);
    Process sim(args);
    // Port 0 leaves the choice to the system, so the actual number has to be read from the rest of
    // the announced line before gdb can be started.
    const std::string port = sim.wait_for_err_line("brindle-sim: gdb: listening on 127.0.0.1:", seconds(30));
    ASSERT_FALSE(port.empty()) << sim.err();
    // The session stops once at a breakpoint to prove that the debugger is in control, then
    // deletes it. Without the delete, the second continue would stop at the next hit instead of
    // running to the end of the board's 205 ms.
    Process gdb({BRINDLE_GDB, "-nx", "-batch", "-ex", "target remote 127.0.0.1:" + port, "-ex",
                 "break ProcessInterrupt", "-ex", "continue", "-ex", "delete", "-ex", "continue", BRINDLE_ELF});
    ASSERT_TRUE(gdb.wait_exit(seconds(60))) << gdb.out() << gdb.err();
    ASSERT_TRUE(sim.wait_exit(seconds(60))) << sim.err();
    ASSERT_EQ(sim.status(), 0) << sim.err();
    // Exact to the instruction, the board takes interrupts a little earlier than it does block by
    // block, so counts of the polling loop differ; what ran, what was entered and how often, do not.
    const auto by_gdb = parse_lcov(read_file(dir.file("gdb.info")));
    const auto alone = parse_lcov(read_file(dir.file("plain.info")));
    ASSERT_EQ(by_gdb.size(), alone.size());
    for (const auto& [path, file] : alone) {
        const LcovFile& other = by_gdb.at(path);
        EXPECT_EQ(other.entered, file.entered) << path;
        ASSERT_EQ(other.lines.size(), file.lines.size()) << path;
        // Only whether a line ran is compared: 900 passes against 870 agree, while 0 against 1
        // does not. The size check above rules out extra lines on the debugger's side.
        for (const auto& [line, n] : file.lines) EXPECT_EQ(other.lines.at(line) > 0, n > 0) << path << ":" << line;
    }
    // Drops the count after the last space, so "a;b 120" becomes "a;b". The set then holds just
    // the distinct call paths, whatever their cycles and order.
    auto stacks = [](const std::string& folded) {
        std::set<std::string> names;
        std::istringstream in(folded);
        for (std::string l; std::getline(in, l);) names.insert(l.substr(0, l.rfind(' ')));
        return names;
    };
    EXPECT_EQ(stacks(read_file(dir.file("gdb.folded"))), stacks(read_file(dir.file("plain.folded"))));
    EXPECT_NE(sim.err().find("profile (collapsed stacks) written to " + dir.file("gdb.folded") + ": 3280000 cycles"),
              std::string::npos)
        << sim.err();
}

TEST(Tool, EveryBoardOfATestRunAddsItsCoverage) {
    // With BRINDLE_COVERAGE_DIR set, a process leaves one tracefile per image when it exits.
    test::TempDir dir;
    fs::create_directory(dir.file("suite"));
    const char* before = std::getenv("BRINDLE_COVERAGE_DIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = before ? before : "";
    ::setenv("BRINDLE_COVERAGE_DIR", dir.file("suite").c_str(), 1);
    const SimResult r = sim_run(with({"--coverage", dir.file("run.info")}));
    // The environment is put back before the first ASSERT. A failing ASSERT leaves the function at
    // once, and later tests in this process would otherwise inherit the temporary directory.
    if (before)
        ::setenv("BRINDLE_COVERAGE_DIR", saved.c_str(), 1);
    else
        ::unsetenv("BRINDLE_COVERAGE_DIR");
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(dir.file("suite"))) written.push_back(e.path().string());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(fs::path(written[0]).filename().string().starts_with("brindle-sim-")) << written[0];
    const auto suite = parse_lcov(read_file(written[0])).at(app_source());
    const auto own = parse_lcov(read_file(dir.file("run.info"))).at(app_source());
    // Both files describe a single run, so here even the line counts must be identical, unlike in
    // the debugger test.
    EXPECT_EQ(suite.lines, own.lines);
    EXPECT_EQ(suite.entered, own.entered);
}

}  // namespace
}  // namespace brindle::coverage_test
