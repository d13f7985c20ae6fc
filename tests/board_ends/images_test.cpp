// Other firmware on the board, run through brindle-sim as a user runs it: each small image reaches
// where the board ends in its own way (a port clocked by a register the board does not model, a UART
// whose lines lead nowhere, a ROM service the board does not provide, a timer the board does not
// have), and the run says so by name, in the summary, the JSON summary and the trace, with the exit
// status the --unmodelled policy asks for. The summaries name the image's own handlers and functions.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/elf/elf_image.h"
#include "tests/common/child_process.h"
#include "tests/common/regex.h"
#include "tests/common/temp_dir.h"

namespace brindle::test {
namespace {

using nlohmann::json;

std::string image(const std::string& name) { return fmt::format("{}/{}.elf", BRINDLE_BOARD_ENDS_DIR, name); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ToolRun {
    int status;
    std::string err;
    json summary;
};

ToolRun run_image(const std::string& path, std::vector<std::string> args) {
    TempDir dir;
    std::vector<std::string> argv{BRINDLE_SIM, path,   "--duration",     "20ms",
                                  "--serial",  "null", "--summary-json", dir.file("run.json")};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildResult r = run_child(argv);
    ToolRun run{r.status, r.err, json()};
    const std::string text = read_file(dir.file("run.json"));
    if (!text.empty()) run.summary = json::parse(text);
    return run;
}

// Where a symbol of the image is, for the addresses the reports name.
uint32_t address_of(const std::string& name, const std::string& symbol) {
    return sim::ElfImage::load(image(name)).address_of(symbol);
}

struct Case {
    const char* name;
    const char* image;
    std::vector<std::string> args;
    int status;
    // Each must match somewhere in standard error.
    std::vector<std::string> said;
    // None may appear.
    std::vector<std::string> not_said;
    // The JSON summary's one record of the unmodelled access, field by field (absent: no record).
    json access;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OtherFirmware : public ::testing::TestWithParam<Case> {};

TEST_P(OtherFirmware, SaysWhereTheBoardEnds) {
    const Case& c = GetParam();
    const ToolRun r = run_image(image(c.image), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    for (const std::string& pattern : c.said)
        EXPECT_TRUE(std::regex_search(r.err, std::regex(pattern))) << "missing /" << pattern << "/ in:\n" << r.err;
    for (const std::string& text : c.not_said) EXPECT_EQ(r.err.find(text), std::string::npos) << text << "\n" << r.err;

    ASSERT_TRUE(r.summary.is_object()) << r.err;
    EXPECT_EQ(r.summary["exit_status"], c.status);
    const json& gaps = r.summary["unmodelled"];
    ASSERT_TRUE(gaps.is_array());
    if (c.access.is_null()) {
        EXPECT_TRUE(gaps.empty()) << gaps.dump(2);
        return;
    }
    ASSERT_EQ(gaps.size(), 1u) << gaps.dump(2);
    for (const auto& [field, value] : c.access.items())
        EXPECT_EQ(gaps[0][field], value) << field << "\n" << gaps.dump(2);
    // The line of the summary is the record's text.
    EXPECT_NE(r.err.find("brindle-sim:   " + gaps[0]["text"].get<std::string>() + "\n"), std::string::npos) << r.err;
}

const std::string kBy = R"( \(0x[0-9a-f]{8}\))";  // the code's address after its function

INSTANTIATE_TEST_SUITE_P(
    Images, OtherFirmware,
    ::testing::Values(
        // The register write goes nowhere and is said to; the port stays unclocked and its first access
        // faults, as on the chip, with the fault address named and explained.
        Case{"ClockGateByRegister",
             "clocks_port_by_register",
             {},
             1,
             {"the image reached where the board ends, at 1 address:\n",
              R"(read \(32-bit\) of SYSCTL\+0x6f0 by clock_port_f\+0x[0-9a-f]+)" + kBy +
                  R"(, which gave 0x00000000 \(2 accesses: 1 read, 1 write\): the board models only the clock )"
                  R"(registers of the system-control block .*peripherals are clocked on this board through the ROM )"
                  R"(service RomSysCtlEnablePeripheral)",
              "brindle-sim: the core is parked in HardFault_Handler after a fault\n",
              "brindle-sim: BFAR: 0x40025400, GPIOF.DIR, whose block's clock is off",
              "brindle-sim: stacked PC 0x[0-9a-f]{8} in make_pf1_an_output"},
             {"FaultISR"},
             {{"kind", "no_register"},
              {"access", "read"},
              {"address", 0x400FE6F0},
              {"width", 32},
              {"value", 0},
              {"block", "SYSCTL"},
              {"register", nullptr},
              {"place", "SYSCTL+0x6f0"},
              {"rom_service", nullptr},
              {"reads", 1},
              {"writes", 1},
              {"count", 2}}},
        // Error stops the run at the access, before the fault it leads to.
        Case{"ClockGateByRegisterAsAnError",
             "clocks_port_by_register",
             {"--unmodelled=error"},
             5,
             {R"(stopped because the image made an access the board does not model \(--unmodelled=error)",
              R"(of SYSCTL\+0x6f0 by clock_port_f)"},
             {"parked in", "BFAR"},
             {{"kind", "no_register"}, {"place", "SYSCTL+0x6f0"}}},
        // UART1 is brought up and sends three characters (two through the ROM, one by a register
        // store): none reaches the serial line, and the run says why instead of ending quietly.
        Case{"UartWithoutALine",
             "uart1_hello",
             {},
             0,
             {"0 serial bytes", R"(write of 0x00000068 \(32-bit\) to UART1\.DR by the ROM's RomUartWriteChar, )"
                                R"(called from main\+0x[0-9a-f]+)" +
                                    kBy + R"( \(3 writes\): UART1's lines are connected to nothing on this board)"},
             {"parked"},
             {{"kind", "not_connected"},
              {"access", "write"},
              {"address", 0x4000D000},
              {"value", 0x68},
              {"block", "UART1"},
              {"register", "DR"},
              {"place", "UART1.DR"},
              {"rom_service", "RomUartWriteChar"},
              {"writes", 3}}},
        Case{"UartWithoutALineIgnored", "uart1_hello", {"--unmodelled=ignore"}, 0, {}, {"where the board ends"}, {}},
        // A service the board lacks returns 0 and the image goes on; it is named by its table and
        // entry. The image has no main: it is described by where its core is.
        Case{"MissingRomService",
             "missing_rom_service",
             {},
             0,
             {R"(call of ROM table 11 \(Timer\) entry 7 returning to Reset_Handler\+0x[0-9a-f]+)" + kBy +
                  R"(: the board does not provide this ROM service \(the entry's word at 0x0100069c\): the call )"
                  R"(returned 0 and did nothing)",
              R"(the core rests in thread mode at Reset_Handler\+0x[0-9a-f]+, in a loop that branches to itself)"},
             {"main", "INVSTATE", "parked"},
             {{"kind", "rom_service"},
              {"access", "call"},
              {"address", 0x0100069C},
              {"width", nullptr},
              {"value", nullptr},
              {"block", nullptr},
              {"place", "ROM table 11 (Timer) entry 7"}}},
        Case{"MissingRomServiceAsAnError",
             "missing_rom_service",
             {"--unmodelled=error"},
             5,
             {"stopped because the image made an access the board does not model"},
             {},
             {{"kind", "rom_service"}}},
        // Timer 1 is not on the board: its block's first register access is a bus fault, said to be
        // where no block is.
        Case{"TimerTheBoardLacks",
             "timer1_capture",
             {},
             1,
             {R"(write of 0x00000004 \(32-bit\) to 0x40031000 by start_timer1\+0x[0-9a-f]+)" + kBy +
                  R"(: no block of registers answers there, in the peripheral region: the access is a bus fault)",
              "the core is parked in HardFault_Handler after a fault\n",
              "brindle-sim: BFAR: 0x40031000, no block of registers the board models, in the peripheral region\n"},
             {},
             {{"kind", "no_block"},
              {"access", "write"},
              {"address", 0x40031000},
              {"value", 4},
              {"block", nullptr},
              {"register", nullptr},
              {"place", "0x40031000"}}},
        Case{"TimerTheBoardLacksAsAnError",
             "timer1_capture",
             {"--unmodelled=error"},
             5,
             {"stopped because the image made an access the board does not model"},
             {"parked in"},
             {{"kind", "no_block"}, {"address", 0x40031000}}},
        // Without symbols the handler and the code are named by what the core knows.
        Case{"StrippedImage",
             "clocks_port_by_register_stripped",
             {},
             1,
             {R"(read \(32-bit\) of SYSCTL\+0x6f0 by 0x[0-9a-f]{8}, which gave)",
              "the core is parked in the HardFault handler at 0x[0-9a-f]{8} after a fault\n"},
             {"FaultISR", "HardFault_Handler"},
             {{"kind", "no_register"}}}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The JSON's fault fields, as values: the exception, where it was raised, the status bits by name,
// the fault address with what is there, the stacked PC and its function.
TEST(OtherFirmware, TheJsonSummaryDescribesTheFault) {
    const ToolRun r = run_image(image("clocks_port_by_register"), {});
    ASSERT_TRUE(r.summary.is_object()) << r.err;
    const json& core = r.summary["core"];
    EXPECT_EQ(core["parked"], "HardFault_Handler");
    EXPECT_EQ(core["fault"], "a fault");
    const json& st = core["fault_status"];
    ASSERT_TRUE(st.is_object()) << core.dump(2);
    EXPECT_EQ(st["exception"], "HardFault");
    EXPECT_EQ(st["raised_in"], "thread mode");
    EXPECT_EQ(st["lockup"], false);
    EXPECT_EQ(st["cfsr_bits"], json({"PRECISERR", "BFARVALID"}));
    EXPECT_EQ(st["hfsr_bits"], json({"FORCED"}));
    EXPECT_EQ(st["cfsr"], (1u << 9) | (1u << 15));
    EXPECT_EQ(st["bfar"]["address"], 0x40025400u);
    EXPECT_TRUE(
        std::regex_search(st["bfar"]["words"].get<std::string>(), std::regex("^GPIOF.DIR, whose block's clock is off")))
        << st.dump(2);
    EXPECT_EQ(st["mmfar"], nullptr);
    const uint32_t output = address_of("clocks_port_by_register", "make_pf1_an_output");
    ASSERT_TRUE(st["stacked_pc"].is_number()) << st.dump(2);
    const uint32_t stacked = st["stacked_pc"].get<uint32_t>();
    EXPECT_GE(stacked, output);
    EXPECT_LT(stacked, output + 0x20);
    EXPECT_EQ(st["stacked_where"], fmt::format("make_pf1_an_output+0x{:x}", stacked - output));
    // The summary's lines about it are kept alongside.
    ASSERT_TRUE(core["fault_detail"].is_array());
    EXPECT_EQ(core["fault_detail"][0], "fault: HardFault taken from thread mode");
}

// The trace marks each first access with a pulse on UNMODELLED and says what it was at the end,
// where sigrok's reader, which stops at a comment, has read every change already.
TEST(OtherFirmware, TheTraceMarksTheAccess) {
    TempDir dir;
    const ChildResult r = run_child({BRINDLE_SIM, image("uart1_hello"), "--duration", "20ms", "--serial", "null",
                                     "--trace", dir.file("run.vcd"), "--summary-json", dir.file("run.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const json summary = json::parse(read_file(dir.file("run.json")));
    ASSERT_EQ(summary["unmodelled"].size(), 1u);
    const int64_t at = summary["unmodelled"][0]["board_time_ps"].get<int64_t>() / 100;  // 100 ps units
    const std::string vcd = read_file(dir.file("run.vcd"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(vcd, m, std::regex(R"(\$var wire 1 (\S+) UNMODELLED \$end)"))) << vcd;
    const std::string id = m[1];
    const std::string rise = fmt::format("\n#{}\n1{}\n", at, id);
    EXPECT_NE(vcd.find(rise), std::string::npos) << "no rise at #" << at << " in:\n" << vcd;
    // The first access as it was then (the summary's counts come later), after the dump's last time.
    const std::regex comment(fmt::format(R"(\n#\d+\n\$comment unmodelled at #{}: write of 0x00000068 \(32-bit\) to )"
                                         R"(UART1\.DR by the ROM's RomUartWriteChar, called from main\+0x[0-9a-f]+ )"
                                         R"(\(0x[0-9a-f]{{8}}\): UART1's lines are connected to nothing[^\n]*\$end\n$)",
                                         at));
    EXPECT_TRUE(std::regex_search(vcd, comment)) << vcd;

    // sigrok's timing decoder reads the pulse, even sampled at 25 MHz: one microsecond high.
    const ChildResult sigrok = run_shell("sigrok-cli -i '" + dir.file("run.vcd") +
                                         "' -I vcd:downsample=400 -P timing:data=UNMODELLED -A timing=time 2>&1");
    EXPECT_EQ(sigrok.out, "timing-1: 1.000 \u03bcs (1.000 MHz)\n") << sigrok.err;
}

// Under the debugger the fault stops the core where the image's own handler rests, and the
// debugger's user is told so by that name.
TEST(OtherFirmware, TheDebuggerIsToldTheImagesOwnHandler) {
    ChildProcess sim(
        {BRINDLE_SIM, image("clocks_port_by_register"), "--gdb", "0", "--serial", "null", "--duration", "1s"});
    const std::string port = sim.wait_for_err_line("brindle-sim: gdb: listening on 127.0.0.1:", seconds(20));
    ASSERT_FALSE(port.empty()) << sim.err();
    const ChildResult gdb =
        run_child({BRINDLE_GDB, "-batch", "-nx", "-iex", "set debuginfod enabled off", image("clocks_port_by_register"),
                   "-ex", "target remote 127.0.0.1:" + port, "-ex", "continue", "-ex", "kill"},
                  {.cwd = {}, .lifetime = seconds(30)});
    const std::string said = gdb.out + gdb.err;
    EXPECT_NE(said.find("The core is parked in HardFault_Handler."), std::string::npos) << said;
    EXPECT_EQ(said.find("FaultISR"), std::string::npos) << said;
    EXPECT_NE(said.find("SIGSEGV"), std::string::npos) << said;
    sim.wait_exit();
}

// The shipped firmware reaches nothing the board does not model: its runs say nothing of it and
// are the same under every policy.
TEST(ShippedFirmware, ReachesNothingTheBoardDoesNotModel) {
    std::string serial;
    for (const char* policy : {"warn", "error"}) {
        TempDir dir;
        const ChildResult r = run_child({BRINDLE_SIM, BRINDLE_ELF, "--period", "10ms", "--duration", "300ms",
                                         "--unmodelled", policy, "--serial", dir.file("out.txt"), "--summary-json",
                                         dir.file("run.json"), "--trace", dir.file("run.vcd")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("where the board ends"), std::string::npos) << r.err;
        const json summary = json::parse(read_file(dir.file("run.json")));
        EXPECT_EQ(summary["unmodelled"], json::array()) << policy;
        EXPECT_EQ(summary["unmodelled_policy"], policy);
        EXPECT_EQ(read_file(dir.file("run.vcd")).find("$comment"), std::string::npos);
        const std::string out = read_file(dir.file("out.txt"));
        EXPECT_NE(out.find("Time between edges: 10 milliseconds\r"), std::string::npos);
        if (serial.empty())
            serial = out;
        else
            EXPECT_EQ(out, serial) << "the policy changes nothing the firmware does";
    }
}

TEST(UnmodelledOption, ABadValueIsRefused) {
    const ChildResult r = run_child({BRINDLE_SIM, "--unmodelled", "sometimes"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brindle-sim: --unmodelled 'sometimes': expected warn, error or ignore\n");
}

}  // namespace
}  // namespace brindle::test
