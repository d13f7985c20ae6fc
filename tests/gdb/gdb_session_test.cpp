// The debugger firmware engineers use, gdb-multiarch in batch mode, attached to the board running
// the real image: breakpoints with the values the capture produced, line steps, watchpoints with
// old and new values, a fault stopping in the fault handler, registers as the debugger sees them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/common/regex.h"

#include "sim/board.h"
#include "sim/elf/elf_image.h"
#include "tests/common/elf_file.h"
#include "tests/gdb/board_under_debug.h"
#include "tests/gdb/tagged_values.h"

namespace brindle::gdb_test {
namespace {

class GdbSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access(BRINDLE_GDB, X_OK), 0)
            << BRINDLE_GDB << " is needed for these tests: apt-get install gdb-multiarch";
    }

    // Runs the debugger against a board started with `sim_args`; at its end the debugger quits,
    // which kills the run: the board must exit by itself with `status`.
    std::string debug(const std::vector<std::string>& sim_args, const std::vector<std::string>& commands,
                      int status = 0, bool with_image = true) {
        BoardUnderDebug board(sim_args);
        if (!board.port()) return {};
        const GdbRun run = run_gdb(board.port(), commands, with_image);
        EXPECT_TRUE(run.finished) << "the debugger did not finish:\n" << run.out;
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(board.finished()) << "the board did not end with the debugger";
        EXPECT_EQ(board.process().status(), status) << board.process().err();
        EXPECT_NE(board.process().err().find("stopped because the debugger killed the run"), std::string::npos)
            << board.process().err();
        sim_err_ = board.process().err();
        return run.out;
    }
    std::string sim_err_;
};

// The line of the application's source that holds `text`.
int source_line(const std::string& text) {
    std::ifstream src(BRINDLE_SOURCE_DIR "/firmware/brindle.cpp");
    std::string line;
    for (int n = 1; std::getline(src, line); ++n)
        if (line.find(text) != std::string::npos) return n;
    ADD_FAILURE() << "no line with " << text;
    return -1;
}

// The line numbers `info line *$pc` reported in brindle.cpp, in order.
std::vector<int> lines_reported(const std::string& out) {
    std::vector<int> lines;
    const std::regex line("Line (\\d+) of \"[^\"]*brindle\\.cpp\"");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        lines.push_back(std::stoi((*it)[1]));
    return lines;
}

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// The count timer 0 half A latches at the first rising edge of the 10 ms wave, found by the board
// itself without a debugger: the edge one period after reset, less the ticks before the timer
// started. The board runs instruction-exact while a debugger is attached, and so does this one.
unsigned long first_capture() {
    sim::Board board(BRINDLE_ELF);
    board.set_exact(true);
    board.schedule_pin_edge(board.cycles_from_ps(10'000'000'000), true);
    EXPECT_TRUE(board.run_to("ProcessInterrupt", 1'000'000));
    const uint32_t last = board.image().address_of("g_ui32LastCount");
    for (int i = 0; i < 1000 && board.read32(last) == 0; ++i) board.run_for(1);
    return board.read32(last);
}

TEST_F(GdbSession, BreakpointShowsTheCountsTheEdgesLeft) {
    const std::string show = "printf \"HIT %u %u %u\\n\", g_ui32LastCount, g_ui32EdgeCount, $xpsr & 0x1ff";
    const std::string out = debug({"--period", "10ms", "--serial", "none"}, {"break ProcessInterrupt", "continue", show,
                                                                             "continue", show, "continue", show, "bt"});
    const auto hits = tagged(out, "HIT");
    ASSERT_EQ(hits.size(), 3u) << out;
    EXPECT_TRUE(has(out, "Breakpoint 1, ProcessInterrupt () at")) << out;
    // Entered from the capture interrupt, exception 35, every time.
    for (const auto& h : hits) EXPECT_EQ(h[2], 35u);
    // At the first entry nothing is captured yet; at the second the first capture is the count and
    // the interval (from the timer's start); then one period of the 16 MHz clock per edge.
    const unsigned long c1 = first_capture();
    EXPECT_EQ(hits[0][0], 0u);
    EXPECT_EQ(hits[0][1], 0u);
    EXPECT_EQ(hits[1][0], c1);
    EXPECT_EQ(hits[1][1], c1);
    EXPECT_EQ(hits[2][0], c1 + 160000);
    EXPECT_EQ(hits[2][1], 160000u);
    // The backtrace goes through the exception frame to the report loop.
    EXPECT_TRUE(std::regex_search(out, std::regex("#1 +<signal handler called>\n#2 +0x[0-9a-f]+ in main \\(\\)")))
        << out;
}

TEST_F(GdbSession, NextStepsOverOneLineAndStepiOneInstruction) {
    const std::string where = "info line *$pc";
    const std::string pc = "printf \"PC %u\\n\", $pc";
    const std::string out =
        debug({"--period", "10ms", "--serial", "none"},
              {"break ProcessInterrupt", "continue", where, "next", where, "next", where, pc, "stepi", pc});
    const std::vector<int> lines = lines_reported(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0], source_line("const uint32_t ui32RawEdgeCount = TimerValueGet"));
    // Over the call that reads the timer, to the statement after it, then on within the routine.
    EXPECT_EQ(lines[1], source_line("g_ui32EdgeCount = (ui32RawEdgeCount - g_ui32LastCount)"));
    EXPECT_GT(lines[2], lines[1]);
    EXPECT_LE(lines[2], source_line("g_bFlags = 1;"));
    const auto pcs = tagged(out, "PC");
    ASSERT_EQ(pcs.size(), 2u) << out;
    const unsigned long moved = pcs[1][0] - pcs[0][0];
    EXPECT_TRUE(moved == 2 || moved == 4) << "a Thumb instruction is 2 or 4 bytes, moved " << moved;
}

TEST_F(GdbSession, NextOverThePollingLoopWaitsThroughTheInterrupt) {
    // From the report loop's flag clear, step line by line until the loop has waited for the next
    // edge and comes round to the clear again. The capture interrupt runs in the middle of a step.
    std::vector<std::string> commands{"break brindle.cpp:" + std::to_string(source_line("        g_bFlags = 0;")),
                                      "continue", "delete", "printf \"LAST %u\\n\", g_ui32LastCount"};
    for (int i = 0; i < 12; ++i) commands.insert(commands.end(), {"next", "info line *$pc"});
    commands.push_back("printf \"LAST %u\\n\", g_ui32LastCount");
    const std::string out = debug({"--period", "10ms", "--serial", "none"}, commands);
    const std::vector<int> lines = lines_reported(out);
    const int loop = source_line("    for (;;) {");
    const int poll = source_line("while (g_bFlags == 0)");
    const int report = source_line("UARTprintf(\"Time between edges");
    const int clear_line = source_line("        g_bFlags = 0;");
    ASSERT_FALSE(lines.empty()) << out;
    // The steps go through the report, to the polling loop, and out of it to the clear.
    const auto at_report = std::find(lines.begin(), lines.end(), report);
    ASSERT_NE(at_report, lines.end()) << out;
    const auto at_poll = std::find(at_report, lines.end(), poll);
    ASSERT_NE(at_poll, lines.end()) << out;
    EXPECT_NE(std::find(at_poll, lines.end(), clear_line), lines.end()) << out;
    for (int l : lines) EXPECT_TRUE(l >= loop && l <= report) << "stepped out of the loop to line " << l;
    // One edge came while stepping.
    const auto last = tagged(out, "LAST");
    ASSERT_EQ(last.size(), 2u) << out;
    EXPECT_GE(last[1][0] - last[0][0], 160000u);
}

TEST_F(GdbSession, WatchpointReportsOldAndNewValueWhereTheStoreWas) {
    const std::string out =
        debug({"--period", "10ms", "--serial", "none"}, {"watch g_bFlags", "continue", "continue", "info watchpoints"});
    EXPECT_TRUE(has(out, "Hardware watchpoint 1: g_bFlags")) << out;
    // The handler's store of 1 shows in the capture routine, the loop's store of 0 in main: the
    // stop is at the instruction after the store, not further on.
    const std::regex set("Old value = 0 '\\\\000'\nNew value = 1 '\\\\001'\n(0x[0-9a-f]+ in )?ProcessInterrupt \\(\\)");
    const std::regex cleared("Old value = 1 '\\\\001'\nNew value = 0 '\\\\000'\n(0x[0-9a-f]+ in )?main \\(\\)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, set)) << out;
    EXPECT_TRUE(std::regex_search(m.suffix().first, out.cend(), cleared)) << out;
    EXPECT_TRUE(has(out, "breakpoint already hit 2 times")) << out;
}

TEST_F(GdbSession, ReadAndAccessWatchpointsReportTheValue) {
    const std::string out =
        debug({"--period", "10ms", "--serial", "none"},
              {"rwatch g_ui32EdgeCount", "continue", "continue", "delete", "awatch g_ui32LastCount", "continue"});
    // The report loop reads the interval; the capture routine reads the previous count.
    EXPECT_TRUE(std::regex_search(out, std::regex("Hardware read watchpoint 1: g_ui32EdgeCount\n\nValue = \\d+\n"
                                                  "(0x[0-9a-f]+ in )?main \\(\\)")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("Value = 160000\n"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("Hardware access \\(read/write\\) watchpoint 2: g_ui32LastCount\n\n"
                                                  "Value = \\d+\n(0x[0-9a-f]+ in )?ProcessInterrupt \\(\\)")))
        << out;
}

TEST_F(GdbSession, AFaultStopsInTheFaultHandler) {
    // A jump to where there is no memory: the fetch faults, the core takes the hard fault and
    // parks in FaultISR; the debugger shows it as a segmentation fault, and the backtrace goes
    // through the exception frame to the bad address.
    const std::string out = debug({"--period", "10ms", "--serial", "none"},
                                  {"break ProcessInterrupt", "continue", "set $pc = 0x30000001", "continue",
                                   "printf \"PC %u\\n\", $pc", "bt", "continue"},
                                  1);
    EXPECT_TRUE(has(out, "Program received signal SIGSEGV")) << out;
    EXPECT_TRUE(has(out, "FaultISR () at")) << out;
    EXPECT_TRUE(has(out, "The core is parked in FaultISR.")) << out;
    const auto pc = tagged(out, "PC");
    ASSERT_EQ(pc.size(), 1u) << out;
    EXPECT_EQ(pc[0][0], sim::ElfImage::load(BRINDLE_ELF).address_of("FaultISR"));
    EXPECT_TRUE(std::regex_search(out, std::regex("#1 +<signal handler called>\n#2 +0x30000000 in \\?\\? \\(\\)")))
        << out;
    // Continuing a parked core stops again at once: it cannot leave the handler.
    size_t count = 0;
    for (size_t at = 0; (at = out.find("Program received signal SIGSEGV", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 2u) << out;
    EXPECT_TRUE(has(sim_err_, "parked in FaultISR")) << sim_err_;
}

TEST_F(GdbSession, RegistersAsTheDebuggerSeesThem) {
    const std::string out =
        debug({"--period", "10ms", "--serial", "none"},
              {"break ProcessInterrupt", "continue", "printf \"SP %u %u %u\\n\", $sp, $msp, $control", "set $s2 = 1.5",
               "set $s3 = 2.5", "p $s2 + $s3", "p/x $d1", "info registers primask basepri faultmask psp"});
    const auto sp = tagged(out, "SP");
    ASSERT_EQ(sp.size(), 1u) << out;
    EXPECT_EQ(sp[0][0], sp[0][1]) << "the handler runs on the main stack";
    EXPECT_LT(sp[0][0], test::image_stack(BRINDLE_ELF).top);
    EXPECT_TRUE(has(out, "$1 = 4\n")) << out;
    // d1 is the pair s3:s2: 2.5f in the high word, 1.5f in the low one.
    EXPECT_TRUE(has(out, "$2 = 0x402000003fc00000")) << out;
    for (const char* r : {"primask", "basepri", "faultmask", "psp"})
        EXPECT_TRUE(std::regex_search(out, std::regex(std::string("\n") + r + " +0x0 "))) << r << "\n" << out;
}

TEST_F(GdbSession, WorksWithoutTheImageOnceTheArchitectureIsSet) {
    const std::string out = debug(
        {"--serial", "none"},
        {"-iex set architecture arm", "printf \"REGS %u %u %u\\n\", $pc, $sp, $xpsr", "x/2wx 0", "p $s31", "p $fpscr"},
        0, false);
    sim::Board image(BRINDLE_ELF);
    const auto regs = tagged(out, "REGS");
    ASSERT_EQ(regs.size(), 1u) << out;
    EXPECT_EQ(regs[0][0], image.read32(4) & ~1u);
    EXPECT_EQ(regs[0][1], image.read32(0));
    EXPECT_EQ(regs[0][2] & (1u << 24), 1u << 24) << "Thumb state";
    EXPECT_TRUE(std::regex_search(out, std::regex([&] {
                                      char s[64];
                                      std::snprintf(s, sizeof s, "0x0:\\s+0x%x\\s+0x0*%x",
                                                    test::image_stack(BRINDLE_ELF).top, image.read32(4));
                                      return std::string(s);
                                  }())))
        << out;
    EXPECT_TRUE(has(out, "$1 = 0")) << out;
    EXPECT_FALSE(has(out, "Remote 'g' packet reply is too long")) << out;
    EXPECT_FALSE(has(out, "Truncated register")) << out;
}

TEST_F(GdbSession, LoadWritesTheImage) {
    // Spoil the capture routine's first instruction, load the image, and the routine runs as
    // built: the debugger's bulk writes reach the flash the core executes from. (The load also
    // starts the core at the image's entry point.)
    const std::string show = "printf \"HIT %u\\n\", g_ui32EdgeCount";
    const std::string out = debug({"--period", "10ms", "--serial", "none"},
                                  {"set {short}ProcessInterrupt = 0xdeff", "load", "break ProcessInterrupt", "continue",
                                   "continue", "continue", show});
    EXPECT_TRUE(has(out, "Transfer rate")) << out;
    const auto hits = tagged(out, "HIT");
    ASSERT_EQ(hits.size(), 1u) << out;
    EXPECT_EQ(hits[0][0], 160000u);
    EXPECT_FALSE(has(out, "SIGSEGV")) << out;
}

}  // namespace
}  // namespace brindle::gdb_test
