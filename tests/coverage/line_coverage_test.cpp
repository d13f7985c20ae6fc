// Line, function and branch coverage of the real image, recorded by the board as it runs it.
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "sim/trace/profile_formats.h"
#include "tests/coverage/coverage_support.h"

namespace brindle::coverage_test {
namespace {

using Grain = ExecutionRecorder::Grain;

// The first line at or after `from` (1-based) of the source file that holds a branch to itself:
// a terminal handler's loop, wherever the source's layout puts it.
unsigned self_branch_line(const std::string& path, unsigned from) {
    std::ifstream in(path);
    std::string text;
    for (unsigned n = 1; std::getline(in, text); ++n)
        if (n >= from && text.find("\"b .\"") != std::string::npos) return n;
    return 0;
}

TEST(LineCoverage, KnownSignalCoversCaptureAndReportLoopButNotTheSlowClockBranch) {
    RecordedRun run(10 * kMs);
    run.run_ms(105);  // ten edges, each reported
    const uint64_t captures = run.board.timer0().captures();
    const size_t reports = run.reports();
    ASSERT_EQ(captures, 10u);
    ASSERT_EQ(reports, 10u);

    const auto files = parse_lcov(run.tracefile());
    ASSERT_TRUE(files.count(app_source())) << "no records for " << app_source();
    const LcovFile& app = files.at(app_source());

    // The capture handler and its worker ran once per edge, line by line.
    EXPECT_EQ(app.entered.at("Timer0AIntHandler"), captures);
    EXPECT_EQ(app.entered.at("ProcessInterrupt"), captures);
    for (const char* text : {"g_ui32LastCount = ui32RawEdgeCount;", "g_bFlags = 1;", "    ProcessInterrupt();"}) {
        const unsigned line = line_containing(app_source(), text);
        ASSERT_NE(line, 0u) << text;
        EXPECT_EQ(app.lines.at(line), captures) << text;
    }
    // The report loop ran once per report; bring-up once.
    for (const char* text :
         {"UARTprintf(\"Time between edges", "ui32EdgeCount = g_ui32EdgeCount;", "SysCtlClockGet() / 1000"}) {
        const unsigned line = line_containing(app_source(), text);
        ASSERT_NE(line, 0u) << text;
        EXPECT_EQ(app.lines.at(line), reports) << text;
    }
    EXPECT_EQ(app.entered.at("main"), 1u);
    EXPECT_EQ(app.entered.at("ConfigureUART"), 1u);

    // The clock is 16 MHz: the division ran every time, the report-0 arm for a clock below 1 kHz never.
    const unsigned slow = line_containing(app_source(), "ui32TicksPerMs != 0 ?");
    ASSERT_TRUE(app.branches.count(slow)) << "no branch records on line " << slow;
    const auto& outcomes = app.branches.at(slow);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].taken, std::to_string(reports));  // clock of 1 kHz or more
    EXPECT_EQ(outcomes[1].taken, "0");                      // below 1 kHz: evaluated, never taken
    EXPECT_GT(app.lines.at(slow), 0u);

    // Code that never ran is there, with nothing counted.
    const std::string startup = std::string(BRINDLE_SOURCE_DIR) + "/firmware/startup.cpp";
    ASSERT_TRUE(files.count(startup));
    EXPECT_EQ(files.at(startup).entered.at("FaultISR"), 0u);
    EXPECT_EQ(files.at(startup).entered.at("ResetISR"), 1u);
}

TEST(LineCoverage, TerminalHandlerTheCoreRestsInCountsAsRun) {
    // The board never runs a handler's branch to itself: it stops the run there, or jumps board time
    // ahead. The handler was entered and its loop ran all the same, block by block or instruction by
    // instruction, with warp or without.
    struct Case {
        const char* handler;
        std::function<void(Board&)> raise;
    };
    const Case cases[] = {
        {"NmiSR", [](Board& b) { b.raise_nmi(); }},
        {"IntDefaultHandler",
         [](Board& b) {
             b.exceptions().enable_line(5, true);  // a line with no handler of its own
             b.pend_exception(sim::exc::kFirstIrq + 5);
         }},
    };
    const std::string startup = std::string(BRINDLE_SOURCE_DIR) + "/firmware/startup.cpp";
    for (const Case& c : cases)
        for (const bool exact : {false, true})
            for (const bool warp : {true, false}) {
                SCOPED_TRACE(std::string(c.handler) + (exact ? ", exact" : ", blocks") +
                             (warp ? ", warp" : ", no warp"));
                RecordedRun run(10 * kMs, exact ? Grain::Instruction : Grain::Block, warp, exact);
                run.run_ms(15);
                c.raise(run.board);
                run.board.set_stop_when_parked(false);  // board time goes on while the core rests
                run.run_ms(5);
                ASSERT_NE(run.board.parked(), sim::Parked::No);
                const auto files = parse_lcov(run.tracefile());
                const LcovFile& s = files.at(startup);
                EXPECT_EQ(s.entered.at(c.handler), 1u);
                const unsigned loop = self_branch_line(startup, s.functions.at(c.handler));
                ASSERT_NE(loop, 0u) << "no loop in " << c.handler;
                EXPECT_GT(s.lines.at(loop), 0u) << "its loop";
                EXPECT_EQ(s.entered.at("FaultISR"), 0u);
                run.recorder->settle();  // again: still once
                EXPECT_EQ(parse_lcov(run.tracefile()).at(startup).entered.at(c.handler), 1u);

                // The profile has the handler as a root of its own, with the cycles since its entry.
                const sim::Profile p = run.recorder->profile();
                EXPECT_EQ(p.total, run.board.now());
                bool found = false;
                for (uint32_t n = 1; n < p.nodes.size(); ++n)
                    if (p.nodes[n].parent == 0 && p.functions[p.nodes[n].function].name == c.handler) {
                        found = true;
                        EXPECT_GT(p.nodes[n].self, 0u);
                    }
                EXPECT_TRUE(found);
            }
}

TEST(LineCoverage, SameWithWarpOnOrOff) {
    // Idle warp skips the polling loop's turns; the record must be the one of running them all.
    RecordedRun warp(7 * kMs, Grain::Block, true);
    RecordedRun no_warp(7 * kMs, Grain::Block, false);
    for (RecordedRun* r : {&warp, &no_warp}) r->run_to_print(40);
    EXPECT_GT(warp.board.warped_cycles(), 0u);
    EXPECT_EQ(no_warp.board.warped_cycles(), 0u);

    EXPECT_EQ(warp.recorder->coverage(), no_warp.recorder->coverage());
    EXPECT_EQ(warp.tracefile(), no_warp.tracefile());
    EXPECT_EQ(sim::collapsed_stacks(warp.recorder->profile()), sim::collapsed_stacks(no_warp.recorder->profile()));
    EXPECT_EQ(warp.recorder->total_cycles(), no_warp.board.now());
}

TEST(LineCoverage, InstructionByInstructionCountsWhatTheBoardRuns) {
    // Under a debugger the board runs instruction by instruction and may stop (or take an interrupt)
    // between any two: the record then follows instructions, and must count exactly what ran.
    RecordedRun run(3 * kMs, Grain::Instruction, true, true);
    std::map<uint32_t, uint64_t> ran;
    run.board.on_instruction([&](uint32_t a) { ++ran[a]; });
    run.run_to_print(20);
    EXPECT_EQ(run.recorder->coverage().instructions, ran);
    EXPECT_EQ(run.recorder->total_cycles(), run.board.now());
    const auto app = parse_lcov(run.tracefile()).at(app_source());
    EXPECT_EQ(app.entered.at("Timer0AIntHandler"), run.board.timer0().captures());
}

// Lines "file:line" that arm-none-eabi-addr2line gives for the addresses.
std::set<std::string> addr2line(const std::set<uint32_t>& addrs) {
    std::vector<std::string> argv = {"arm-none-eabi-addr2line", "-e", BRINDLE_ELF};
    for (uint32_t a : addrs) argv.push_back(fmt_hex(a));
    const CommandResult r = run_command(argv);
    EXPECT_EQ(r.status, 0) << r.out;
    std::set<std::string> lines;
    std::istringstream s(r.out);
    for (std::string l; std::getline(s, l);) {
        l = l.substr(0, l.find(" (discriminator"));
        if (l.rfind("??", 0) == 0 || l.ends_with(":0") || l.ends_with(":?")) continue;
        lines.insert(std::filesystem::path(l.substr(0, l.rfind(':'))).lexically_normal().string() +
                     l.substr(l.rfind(':')));
    }
    return lines;
}

TEST(LineCoverage, LcovSummaryAgreesWithTheBoardsOwnInstructionStream) {
    test::TempDir dir;
    RecordedRun run(5 * kMs);
    run.run_to_print(23);
    const std::string info = write_file(dir.file("run.info"), run.tracefile());

    // The same run again, every instruction reported by the board itself, mapped to lines by binutils.
    Board b(BRINDLE_ELF);
    b.set_logging(false);
    b.set_input(std::make_unique<sim::PeriodicSource>(5 * kMs, 0.5));
    b.set_exact(true);
    std::set<uint32_t> executed;
    b.on_instruction([&](uint32_t a) { executed.insert(a); });
    b.run_for(23 * kHz / 1000);
    ASSERT_TRUE(b.run_to("UARTprintf", kHz / 100));
    const std::set<std::string> lines = addr2line(executed);
    ASSERT_GT(lines.size(), 50u);

    // Functions entered: those whose first instruction ran.
    size_t functions = 0;
    for (const auto& [path, file] : parse_lcov(read_file(info)))
        for (const auto& [name, line] : file.functions) {
            auto sym = b.image().find(name);
            if (sym && executed.count(sym->value & ~1u)) ++functions;
        }

    const CommandResult r = run_command({"lcov", "--summary", "--rc", "lcov_branch_coverage=1", info});
    ASSERT_EQ(r.status, 0) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(lines\.+: [\d.]+% \((\d+) of (\d+) lines\))"))) << r.out;
    EXPECT_EQ(std::stoul(m[1]), lines.size());
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(functions\.+: [\d.]+% \((\d+) of (\d+) functions\))")))
        << r.out;
    EXPECT_EQ(std::stoul(m[1]), functions);
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(branches\.+: [\d.]+% \((\d+) of (\d+) branches\))")))
        << r.out;
    EXPECT_GT(std::stoul(m[1]), 0u);
}

TEST(LineCoverage, GenhtmlRendersTheTracefileAndLcovMergesRuns) {
    test::TempDir dir;
    RecordedRun run(10 * kMs);
    run.run_ms(35);
    const std::string info = write_file(dir.file("run.info"), run.tracefile());

    const CommandResult html = run_command({"genhtml", "--branch-coverage", "--quiet", "-o", dir.file("html"), info});
    ASSERT_EQ(html.status, 0) << html.out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("html/index.html")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("html") + "/" + std::string(BRINDLE_SOURCE_DIR) +
                                        "/firmware/brindle.cpp.gcov.html") ||
                std::filesystem::exists(dir.file("html/firmware/brindle.cpp.gcov.html")));

    // Two runs merged: every count doubles.
    const CommandResult merged = run_command(
        {"lcov", "--quiet", "--rc", "lcov_branch_coverage=1", "-a", info, "-a", info, "-o", dir.file("merged.info")});
    ASSERT_EQ(merged.status, 0) << merged.out;
    const auto once = parse_lcov(read_file(info)).at(app_source());
    const auto twice = parse_lcov(read_file(dir.file("merged.info"))).at(app_source());
    ASSERT_EQ(once.lines.size(), twice.lines.size());
    for (const auto& [line, n] : once.lines) EXPECT_EQ(twice.lines.at(line), 2 * n) << "line " << line;
    for (const auto& [name, n] : once.entered) EXPECT_EQ(twice.entered.at(name), 2 * n) << name;
}

}  // namespace
}  // namespace brindle::coverage_test
