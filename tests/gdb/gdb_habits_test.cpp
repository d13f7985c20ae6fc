// What IDE launch configurations and probe users do with a debug server, done with gdb-multiarch
// in batch mode: monitor commands, resetting the board, detaching and coming back, attaching to a
// board that is already running, loading the image again, restarting on the extended protocol.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/elf/elf_image.h"
#include "tests/common/regex.h"
#include "tests/common/temp_dir.h"
#include "tests/gdb/board_under_debug.h"
#include "tests/gdb/tagged_values.h"

namespace brindle::gdb_test {
namespace {

class GdbHabits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access(BRINDLE_GDB, X_OK), 0)
            << BRINDLE_GDB << " is needed for these tests: apt-get install gdb-multiarch";
    }
};

using brindle::test::TempDir;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

const std::string kLast = "printf \"LAST %u\\n\", g_ui32LastCount";
// gdb keeps the registers it read before a monitor command; a probe user flushes them after a reset.
const std::string kFlush = "maintenance flush register-cache";
const std::string kWhere = "printf \"AT %u %u\\n\", $pc, $xpsr & 0x1ff";

uint32_t reset_vector() { return sim::ElfImage::load(BRINDLE_ELF).address_of("ResetISR"); }

TEST_F(GdbHabits, MonitorResetHaltStartsTheFirmwareAgain) {
    BoardUnderDebug board({"--period", "10ms", "--serial", "null"});
    ASSERT_NE(board.port(), 0);
    // In the capture handler with the first count taken, then reset: the core waits at its reset
    // vector in thread mode, and the next capture is the first of a fresh start again.
    const GdbRun run = run_gdb(board.port(), {"monitor help", "break ProcessInterrupt", "continue", "continue", kLast,
                                              "monitor reset halt", kFlush, kWhere, "continue", kLast, "monitor reset",
                                              kFlush, kWhere, "monitor halt", "monitor frobnicate"});
    ASSERT_TRUE(run.finished) << run.out;
    EXPECT_TRUE(has(run.out, "monitor reset halt")) << "no help text:\n" << run.out;
    const auto last = tagged(run.out, "LAST");
    ASSERT_EQ(last.size(), 2u) << run.out;
    EXPECT_GT(last[0][0], 0u);
    EXPECT_EQ(last[1][0], 0u) << "after the reset the capture state should be fresh";
    const auto at = tagged(run.out, "AT");
    ASSERT_EQ(at.size(), 2u) << run.out;
    for (const auto& a : at) {
        EXPECT_EQ(a[0], reset_vector());
        EXPECT_EQ(a[1], 0u) << "thread mode after a reset";
    }
    EXPECT_TRUE(has(run.out, "the core is halted at pc")) << run.out;
    EXPECT_TRUE(has(run.out, "unknown monitor command 'frobnicate'")) << run.out;
    ASSERT_TRUE(board.finished());
    EXPECT_TRUE(has(board.process().err(), "the debugger reset the board 2 times")) << board.process().err();
}

// The registers `monitor regs BLOCK` listed after the line "BLOCK at 0x...", by name: address and
// value of each. A later listing of the same block is another map.
struct Listed {
    unsigned long addr, value;
};
std::vector<std::map<std::string, Listed>> listings(const std::string& out, const std::string& block) {
    std::vector<std::map<std::string, Listed>> all;
    const std::regex header(block + " at 0x[0-9a-f]{8}.*");
    const std::regex row("  (\\w+) +0x([0-9a-f]{8})  0x([0-9a-f]{8})");
    std::istringstream lines(out);
    bool in_listing = false;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, header)) {
            all.emplace_back();
            in_listing = true;
        } else if (in_listing && std::regex_match(line, m, row)) {
            all.back()[m[1].str()] = {std::stoul(m[2].str(), nullptr, 16), std::stoul(m[3].str(), nullptr, 16)};
        } else {
            in_listing = false;
        }
    }
    return all;
}

// `monitor regs` lists the blocks, `monitor regs BLOCK` a block's registers by name with what the
// firmware left in them, read without side effects: SysTick's count flag, which a read by the
// core clears, is still set in the second of two listings in a row.
TEST_F(GdbHabits, MonitorRegsListsABlocksRegistersByNameReadWithoutSideEffects) {
    BoardUnderDebug board({"--period", "10ms", "--serial", "null"});
    ASSERT_NE(board.port(), 0);
    const GdbRun run =
        run_gdb(board.port(), {"break ProcessInterrupt", "continue", "monitor regs", "monitor regs uart0",
                               "monitor regs TIMER0", "printf \"TAR %u\\n\", *(unsigned *)0x40030048",
                               // SysTick on with a reload of 1000 cycles, until the next capture.
                               "set {unsigned}0xE000E014 = 1000", "set {unsigned}0xE000E010 = 5", "continue",
                               "monitor regs scs", "monitor regs scs", "monitor regs nosuch", "kill"});
    ASSERT_TRUE(run.finished) << run.out;
    const std::regex uart0_block("\n  UART0 +0x4000c000\n"),
        uart1_block("\n  UART1 +0x4000d000  clock off  not modelled: lines not connected\n");
    EXPECT_TRUE(std::regex_search(run.out, uart0_block)) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, uart1_block)) << "the console's UART only is clocked:\n" << run.out;

    const auto uart = listings(run.out, "UART0");
    ASSERT_EQ(uart.size(), 1u) << run.out;
    // The console: internal oscillator, 115200 baud from 16 MHz (8 + 44/64), 8N1, on for both directions.
    const std::pair<const char*, Listed> console[] = {
        {"CC", {0x4000CFC8, 5}},      {"IBRD", {0x4000C024, 8}},    {"FBRD", {0x4000C028, 44}},
        {"LCRH", {0x4000C02C, 0x60}}, {"CTL", {0x4000C030, 0x301}}, {"DR", {0x4000C000, 0}},
    };
    for (const auto& [name, want] : console) {
        ASSERT_EQ(uart[0].count(name), 1u) << name << "\n" << run.out;
        EXPECT_EQ(uart[0].at(name).addr, want.addr) << name;
        EXPECT_EQ(uart[0].at(name).value, want.value) << name;
    }
    EXPECT_EQ(uart[0].count("FR"), 1u);

    const auto timer = listings(run.out, "TIMER0");
    const auto tar = tagged(run.out, "TAR");
    ASSERT_EQ(timer.size(), 1u) << run.out;
    ASSERT_EQ(tar.size(), 1u) << run.out;
    EXPECT_EQ(timer[0].at("CFG").value, 4u) << "split";
    EXPECT_EQ(timer[0].at("TAMR").value, 0x17u) << "edge-time capture counting up";
    EXPECT_EQ(timer[0].at("TAR").value, tar[0][0]) << "the listing and the debugger's memory read agree";
    EXPECT_NE(tar[0][0], 0u) << "a count was captured";

    const auto scs = listings(run.out, "SCS");
    ASSERT_EQ(scs.size(), 2u) << run.out;
    for (const auto& listing : scs) {
        ASSERT_EQ(listing.count("SYST_CSR"), 1u) << run.out;
        EXPECT_EQ(listing.at("SYST_CSR").value, 0x00010005u) << "count flag set, enabled, core clock";
        EXPECT_EQ(listing.at("SYST_RVR").value, 1000u);
        EXPECT_EQ(listing.at("NVIC_ISER0").value, 1u << 19) << "timer 0A's interrupt line enabled";
        EXPECT_EQ(listing.at("DEMCR").addr, 0xE000EDFCu);
    }
    EXPECT_TRUE(has(run.out, "no register block 'nosuch'")) << run.out;
}

TEST_F(GdbHabits, LoadInTheHandlerThenResetBringsTheFirmwareBack) {
    TempDir dir;
    BoardUnderDebug board({"--period", "10ms", "--serial", dir.file("serial.bin"), "--duration", "2s"});
    ASSERT_NE(board.port(), 0);
    // `load` while the core is in the capture handler would leave it in handler mode at the entry
    // point; the reset that follows makes it the firmware from its start again.
    const GdbRun run = run_gdb(board.port(), {"break ProcessInterrupt", "continue", "load", "monitor reset halt",
                                              "continue", kLast, "continue", kLast, "delete", "detach"});
    ASSERT_TRUE(run.finished) << run.out;
    const auto last = tagged(run.out, "LAST");
    ASSERT_EQ(last.size(), 2u) << run.out;
    EXPECT_EQ(last[0][0], 0u);
    EXPECT_GT(last[1][0], 0u);
    // Detached, the board runs to its duration, and the firmware reports the 10 ms wave.
    ASSERT_TRUE(board.finished());
    EXPECT_EQ(board.process().status(), 0) << board.process().err();
    const std::string serial = read_file(dir.file("serial.bin"));
    EXPECT_TRUE(has(serial, "Time between edges: 10 milliseconds\r")) << serial.substr(0, 200);
}

TEST_F(GdbHabits, ADebuggerCanDetachAndComeBack) {
    // Paced to the wall clock so the board is still running when the second debugger comes.
    BoardUnderDebug board({"--period", "10ms", "--serial", "null", "--realtime", "--duration", "30s"});
    ASSERT_NE(board.port(), 0);
    const GdbRun first = run_gdb(board.port(), {"break ProcessInterrupt", "continue", "continue", kLast, "detach"});
    ASSERT_TRUE(first.finished) << first.out;
    ASSERT_FALSE(board.process().wait_for_err_line("brindle-sim: gdb: listening again", seconds(10)).empty())
        << board.process().err();
    const GdbRun second = run_gdb(board.port(), {"printf \"EDGE %u\\n\", g_ui32EdgeCount", "kill"});
    ASSERT_TRUE(second.finished) << second.out;
    const auto edge = tagged(second.out, "EDGE");
    ASSERT_EQ(edge.size(), 1u) << second.out;
    EXPECT_EQ(edge[0][0], 160000u) << "the board ran on between the debuggers: 10 ms at 16 MHz";
    ASSERT_TRUE(board.finished());
    EXPECT_TRUE(has(board.process().err(), "stopped because the debugger killed the run")) << board.process().err();
}

TEST_F(GdbHabits, AttachingToARunningBoardHaltsItWhereItIs) {
    TempDir dir;
    BoardUnderDebug board({"--gdb-no-wait", "--period", "10ms", "--serial", dir.file("serial.bin"), "--serial-log",
                           dir.file("live.log"), "--realtime", "--duration", "30s"});
    ASSERT_NE(board.port(), 0);
    // The board runs without a debugger: attach once its live log shows a dozen reports, however
    // busy the machine is.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const std::string log = read_file(dir.file("live.log"));
        if (std::count(log.begin(), log.end(), '\r') >= 12) break;
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the board did not run on its own: " << log;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const GdbRun run = run_gdb(board.port(), {"printf \"EDGE %u %u\\n\", g_ui32EdgeCount, g_ui32LastCount", "kill"});
    ASSERT_TRUE(run.finished) << run.out;
    const auto edge = tagged(run.out, "EDGE");
    ASSERT_EQ(edge.size(), 1u) << run.out;
    EXPECT_EQ(edge[0][0], 160000u);
    EXPECT_GT(edge[0][1], 160000u * 10) << "the firmware had been capturing for several periods";
    ASSERT_TRUE(board.finished());
    EXPECT_TRUE(has(board.process().err(), "debugger connected; the core is halted")) << board.process().err();
    EXPECT_TRUE(has(read_file(dir.file("serial.bin")), "Time between edges: 10 milliseconds\r"));
}

TEST_F(GdbHabits, RunOnTheExtendedProtocolRestartsTheBoard) {
    BoardUnderDebug board({"--period", "10ms", "--serial", "null", "--duration", "2s"});
    ASSERT_NE(board.port(), 0);
    const GdbRun run = run_gdb(
        board.port(),
        {"break ProcessInterrupt", "continue", "continue", kLast, "run", kLast, kWhere, "continue", kLast, "detach"},
        true, "extended-remote");
    ASSERT_TRUE(run.finished) << run.out;
    const auto last = tagged(run.out, "LAST");
    ASSERT_EQ(last.size(), 3u) << run.out;
    EXPECT_GT(last[0][0], 0u);
    EXPECT_EQ(last[1][0], 0u) << "run started the firmware afresh";
    EXPECT_EQ(last[2][0], last[0][0]) << "and it captures the same first count as the first time";
    ASSERT_TRUE(board.finished());
    EXPECT_EQ(board.process().status(), 0) << board.process().err();
}

// On the extended protocol gdb's `kill`, and its `quit` with the program live, send vKill and then
// leave: the run ends, as on the plain protocol, with the core's state kept for the exit status
// (a parked fault still exits 1). Only a `run` after the kill starts the program again.
TEST_F(GdbHabits, KillAndQuitOnTheExtendedProtocolEndTheRun) {
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        int status;
    };
    const std::vector<Case> cases = {
        {"kill", {"break ProcessInterrupt", "continue", "kill"}, 0},
        {"quit", {"break ProcessInterrupt", "continue"}, 0},
        {"kill in a fault", {"set $pc = 0x30000001", "continue", "kill"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardUnderDebug board({"--period", "10ms", "--serial", "null"});
        ASSERT_NE(board.port(), 0);
        const GdbRun run = run_gdb(board.port(), c.commands, true, "extended-remote");
        ASSERT_TRUE(run.finished) << run.out;
        ASSERT_TRUE(board.finished(std::chrono::seconds(10))) << "the board went on listening:\n"
                                                              << board.process().err();
        EXPECT_TRUE(has(board.process().err(), "stopped because the debugger killed the run")) << board.process().err();
        EXPECT_EQ(board.process().status(), c.status) << board.process().err();
    }
}

}  // namespace
}  // namespace brindle::gdb_test
