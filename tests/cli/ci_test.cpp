// brindle-sim in CI: texts that must or must not appear on the serial line, timeouts, stop
// conditions that were not met, and the machine-readable summary, each judged by the exit status
// a CI runner sees.
#include <signal.h>

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_support.h"

namespace brindle::cli_test {
namespace {

// A 250 ms wave reports 249 first (the timer started a few microseconds after reset), then 250.
struct CiCase {
    const char* name;
    // The loop appends --serial null to these, so no row names a serial target itself.
    std::vector<std::string> args;
    // Across the table: 0 when the goals were met or none was set, 1 when a fail text appeared, 4
    // when the run ended with a goal unmet, 42 when --timeout passed first.
    int status;
    const char* reason;  // in the summary
    double max_board_s;  // the run must have ended by then
};

TEST(CiAssertions, ExitStatusesAsCiRunnersExpect) {
    TempDir dir;
    const std::string short_list = dir.write("two.txt", "250ms\n500ms\n");
    const std::string late_list = dir.write("late.txt", "3.5s\n3.75s\n");
    const CiCase cases[] = {
        {"expected text ends the run",
         {"--expect", "250 milliseconds", "--timeout", "2s"},
         0,
         "stopped because the expected text appeared",
         0.8},
        {"expectations in order",
         {"--expect", "249", "--expect", "250", "--expect", "250", "--timeout", "2s"},
         0,
         "every expected text appeared",
         1.1},
        {"out of order is unmet at the timeout",
         {"--expect", "250", "--expect", "249", "--timeout", "2s"},
         42,
         "--expect '249' did not appear (1 of 2 expectations met)",
         2.0},
        {"unmet when the duration passes",
         {"--expect", "nope", "--duration", "1s"},
         4,
         "--expect 'nope' did not appear",
         1.0},
        {"unmet within the default 3 s", {"--expect", "nope"}, 4, "--expect 'nope' did not appear", 3.0},
        {"fail text ends the run at once",
         {"--fail-text", "250 milli", "--timeout", "2s"},
         1,
         "the fail text '250 milli'",
         0.8},
        {"fail text wins over a later expectation",
         {"--fail-text", "249", "--expect", "250", "--timeout", "2s"},
         1,
         "the fail text '249'",
         0.3},
        {"reports not reached in the duration",
         {"--until-reports", "100", "--duration", "1s"},
         4,
         "--until-reports 100 was not reached: only 3 reports were sent",
         1.0},
        {"no report at all in the duration",
         {"--until-reports", "2", "--duration", "0.1s"},
         4,
         "--until-reports 2 was not reached: no report was sent",
         0.1},
        {"one report in the duration",
         {"--until-reports", "2", "--duration", "0.3s"},
         4,
         "--until-reports 2 was not reached: only 1 report was sent",
         0.3},
        {"reports not reached by the timeout",
         {"--until-reports", "100", "--timeout", "1s"},
         42,
         "stopped because the --timeout passed",
         1.0},
        {"reports and texts together",
         {"--until-reports", "4", "--expect", "249", "--timeout", "2s"},
         0,
         "4 reports were sent and the expected text appeared",
         1.1},
        {"an edge list that ends early",
         {"--edges", short_list, "--until-reports", "3"},
         4,
         "the input signal ended",
         3.0},
        // Every other case's timeout is shorter than the default duration of 3 s: these show the
        // timeout, not that default, ends a run without --duration.
        {"a timeout past the default duration is waited for",
         {"--expect", "never", "--timeout", "4.5s"},
         42,
         "stopped because the --timeout passed",
         4.5},
        {"an expected text after the default duration",
         {"--edges", late_list, "--expect", "250 milliseconds", "--timeout", "5s"},
         0,
         "the expected text appeared",
         3.8},
        {"a timeout with nothing to wait for is a limit",
         {"--timeout", "1s"},
         0,
         "stopped because the --timeout passed",
         1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--serial", "null"});
        const ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_LE(summary_number(r.err, "board time ([0-9.]+) s"), c.max_board_s) << r.err;
    }
}

// Status 2 alone would not show when the refusal came. The missing "board time" does, because that
// figure belongs to the summary of a run that took place.
TEST(CiAssertions, BadAssertionsAreRefusedBeforeTheRun) {
    // Each entry is an option followed by its bad value, so args[0] names the option in a failure
    // message.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--expect", ""},
                                                                  {"--fail-text", ""},
                                                                  {"--timeout", "0s"},
                                                                  {"--timeout", "soon"},
                                                                  {"--summary-json", ""}}) {
        const ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err.find("board time"), std::string::npos) << r.err;
    }
}

TEST(CiAssertions, VersionAndAHintForUnknownOptions) {
    const ToolResult v = run_tool({"--version"});
    EXPECT_EQ(v.status, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test: the version
    // line must begin with the tool's name and a space.
    EXPECT_EQ(v.out.rfind("brindle-sim ", 0), 0u) << v.out;
    // The option is misspelt on purpose; the error has to point the user to --help.
    const ToolResult u = run_tool({"--expcet", "x"});
    EXPECT_EQ(u.status, 2);
    EXPECT_NE(u.err.find("--help"), std::string::npos) << u.err;
}

// --help states every exit status the README's table lists, 128 + N included, and each option's
// dependency once (the parser adds "Needs: --gdb" of its own).
TEST(CiAssertions, HelpGivesEveryExitStatusAndEachDependencyOnce) {
    const ToolResult r = run_tool({"--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t exit_at = r.out.find("Exit status:");
    ASSERT_NE(exit_at, std::string::npos) << r.out;
    std::string statuses = r.out.substr(exit_at);
    std::replace(statuses.begin(), statuses.end(), '\n', ' ');
    const std::string readme = read_file(BRINDLE_README);
    static const std::regex row("\\n\\| (\\d+|128 \\+ N) \\| ");
    size_t rows = 0;
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), row); it != std::sregex_iterator(); ++it) {
        std::string code = (*it)[1];
        std::erase(code, ' ');
        ++rows;
        EXPECT_TRUE(std::regex_search(
            statuses, std::regex("(^|[ ,:])" + std::regex_replace(code, std::regex("\\+"), "\\+") + " ")))
            << code << " is not in: " << statuses;
    }
    EXPECT_GE(rows, 7u) << "the README's exit status table was not found";
    const size_t no_wait = r.out.find("--gdb-no-wait");
    ASSERT_NE(no_wait, std::string::npos);
    // The entry runs to the next option or the end of the options.
    const std::string entry =
        r.out.substr(no_wait, std::min(r.out.find("\n  -", no_wait), r.out.find("\n\n", no_wait)) - no_wait);
    size_t mentions = 0;
    for (size_t at = entry.find("--gdb "); at != std::string::npos; at = entry.find("--gdb ", at + 1)) ++mentions;
    for (size_t at = entry.find("--gdb:"); at != std::string::npos; at = entry.find("--gdb:", at + 1)) ++mentions;
    EXPECT_EQ(mentions, 1u) << entry;
}

// One edge at 250 ms leads to one capture and one report, so each count in the summary is 1 and a
// plural such as "1 edges" would fail the match.
TEST(CiAssertions, SummaryWordsCountsInTheSingular) {
    TempDir dir;
    const ToolResult r =
        run_tool({"--edges", dir.write("one.txt", "250ms\n"), "--until-reports", "1", "--serial", "null"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 edge sent, 1 capture taken, 1 report printed ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stopped because 1 report was sent"), std::string::npos) << r.err;
}

// Throws if the file is missing or is not valid JSON, which GoogleTest reports as a failure of the
// calling test.
nlohmann::json read_json(const std::string& path) { return nlohmann::json::parse(read_file(path)); }

// Compares the JSON with two independent witnesses of the same run: the bytes in the serial file
// and the text summary on standard error.
TEST(SummaryJson, DescribesTheRunAsItHappened) {
    TempDir dir;
    // At 100 ms the first report says 99 and the later ones 100, so both texts are met by the
    // second report and the fifth report is the goal that ends the run, at about 0.5 s, far from
    // the 3 s timeout.
    const ToolResult r =
        run_tool({"--period", "100ms", "--expect", "99 milli", "--expect", "100 milli", "--until-reports", "5",
                  "--timeout", "3s", "--serial", dir.file("serial.bin"), "--summary-json", dir.file("run.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string serial = read_file(dir.file("serial.bin"));
    const nlohmann::json j = read_json(dir.file("run.json"));

    EXPECT_EQ(j.at("format"), 1);
    EXPECT_EQ(j.at("exit_status"), r.status);
    EXPECT_EQ(j.at("end_reason"), "goals_met");
    // report_values also fails the test if the serial file holds anything but whole reports, so
    // this checks the count and the contents together.
    EXPECT_EQ(j.at("reports").get<size_t>(), report_values(serial).size());
    EXPECT_EQ(j.at("reports"), 5);
    EXPECT_EQ(j.at("until_reports"), 5);
    EXPECT_EQ(j.at("serial_bytes").get<size_t>(), serial.size());
    EXPECT_EQ(j.at("edges"), j.at("captures"));
    EXPECT_NEAR(j.at("board_time_s").get<double>(), summary_number(r.err, "board time ([0-9.]+) s"), 1e-6);
    // The cast truncates, so adding 0.5 rounds to the nearest picosecond. Without it a product
    // that lands just below a whole number, as floating point may give, would come out one too
    // low.
    EXPECT_EQ(j.at("board_time_ps").get<int64_t>(),
              static_cast<int64_t>(j.at("board_time_s").get<double>() * 1e12 + 0.5));
    EXPECT_GT(j.at("warp_share").get<double>(), 0.5);
    EXPECT_LE(j.at("warp_share").get<double>(), 1.0);
    EXPECT_GT(j.at("wall_time_s").get<double>(), 0.0);
    EXPECT_TRUE(j.at("fail_text").is_null());
    EXPECT_TRUE(j.at("unmet").empty());
    EXPECT_TRUE(j.at("core").at("parked").is_null());
    // Each expectation says where on the line it was met: right after its text.
    ASSERT_EQ(j.at("expect").size(), 2u);
    // Each position must be strictly greater than the one before, which proves the texts were met
    // in the order given.
    size_t previous = 0;
    for (const auto& e : j.at("expect")) {
        EXPECT_TRUE(e.at("met").get<bool>());
        // The offset just past the matched text. In "Time between edges: 99 milliseconds" the
        // number starts at byte 20, so "99 milli" ends at 28. That report is 36 bytes long with
        // its carriage return, so "100 milli" first ends at 36 + 20 + 9 = 65.
        const auto at = e.at("serial_byte").get<size_t>();
        const auto text = e.at("text").get<std::string>();
        // Stops here if the offset lies beyond the file, before it is used to cut out the text.
        ASSERT_LE(at, serial.size());
        EXPECT_EQ(serial.substr(at - text.size(), text.size()), text);
        EXPECT_GT(at, previous);
        previous = at;
    }
}

// Edges and captures are counted apart: an edge before bring-up has routed PF0 to the timer is sent
// and never captured, and the JSON says so as the summary line does.
TEST(SummaryJson, CountsEdgesAndCapturesApart) {
    TempDir dir;
    const std::string edges = dir.write("edges.txt", "1us\n100ms\n200ms\n");
    const ToolResult r =
        run_tool({"--edges", edges, "--duration", "300ms", "--serial", "null", "--summary-json", dir.file("run.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = read_json(dir.file("run.json"));
    EXPECT_EQ(j.at("edges"), 3);
    EXPECT_EQ(j.at("captures"), 2);
    EXPECT_EQ(j.at("reports"), 2);
    EXPECT_NE(r.err.find("3 edges sent, 2 captures taken, 2 reports printed"), std::string::npos) << r.err;
}

// Ctrl-C: the JSON says why in a clause of its own, as it does for every other end.
TEST(SummaryJson, SaysAStopSignalEndedTheRunInAWholeClause) {
    TempDir dir;
    test::ChildProcess p(tool_argv({"--realtime", "--duration", "20s", "--summary-json", dir.file("run.json")}));
    ASSERT_TRUE(p.wait_for_out("Time between edges", std::chrono::seconds(10))) << p.err();
    ::kill(p.pid(), SIGINT);
    ASSERT_TRUE(p.wait_exit());
    EXPECT_EQ(p.status(), 130) << p.err();
    const nlohmann::json j = read_json(dir.file("run.json"));
    EXPECT_EQ(j.at("end_reason"), "interrupted");
    EXPECT_EQ(j.at("end_text"), "signal 2 (Interrupt) stopped the run");
    EXPECT_NE(p.err().find("stopped because of signal 2 (Interrupt)"), std::string::npos) << p.err();
}

// An expected text met in the middle of a report: the run ends with that report's carriage return,
// so the serial output is whole reports and the summary counts the ones shown, the last included.
TEST(SummaryJson, AnExpectedTextEndsTheRunWithItsReport) {
    TempDir dir;
    const ToolResult r = run_tool({"--expect", "250 milli", "--timeout", "2s", "--serial", dir.file("serial.bin"),
                                   "--summary-json", dir.file("run.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string serial = read_file(dir.file("serial.bin"));
    EXPECT_EQ(report_values(serial), (std::vector<long>{249, 250}));
    const nlohmann::json j = read_json(dir.file("run.json"));
    EXPECT_EQ(j.at("reports"), 2);
    EXPECT_EQ(j.at("end_reason"), "goals_met");
    EXPECT_NE(r.err.find("2 reports printed"), std::string::npos) << r.err;
    // Where the text was met is still right after it, before the rest of its line.
    const auto at = j.at("expect").at(0).at("serial_byte").get<size_t>();
    EXPECT_EQ(serial.substr(at - 9, 9), "250 milli");
    EXPECT_EQ(serial.substr(at), "seconds\r");
}

TEST(SummaryJson, RecordsAFailedRunAndIsNotWrittenForBadInput) {
    TempDir dir;
    // The first report meets "249", while no report contains "never", so exactly one expectation
    // is left when the timeout passes.
    const ToolResult r = run_tool({"--expect", "249", "--expect", "never", "--timeout", "1s", "--serial", "null",
                                   "--summary-json", dir.file("run.json")});
    ASSERT_EQ(r.status, 42) << r.err;
    const nlohmann::json j = read_json(dir.file("run.json"));
    EXPECT_EQ(j.at("exit_status"), 42);
    EXPECT_EQ(j.at("end_reason"), "timeout");
    EXPECT_EQ(j.at("expect").at(0).at("met"), true);
    EXPECT_EQ(j.at("expect").at(1).at("met"), false);
    // An unmet expectation keeps its entry but has null for a position, so a reader must check
    // "met" before using the number.
    EXPECT_TRUE(j.at("expect").at(1).at("serial_byte").is_null());
    ASSERT_EQ(j.at("unmet").size(), 1u);
    EXPECT_NE(j.at("unmet").at(0).get<std::string>().find("'never'"), std::string::npos);

    // The bad period is refused with status 2 before any summary file is created.
    const ToolResult bad = run_tool({"--period", "nonsense", "--summary-json", dir.file("bad.json")});
    EXPECT_EQ(bad.status, 2);
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.json")));
}

// The CI habit `--summary-json /dev/stdout > log`: the summary joins the serial output in the file
// the shell opened, after it, instead of a new file taking the log's name and everything else.
TEST(SummaryJson, ToTheStandardOutputAFileSharesKeepsTheSerialBytes) {
    TempDir dir;
    // Three Linux names for the same descriptor 1, which the shell has already opened on log.txt.
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        // exec makes the tool replace the shell. Edges at 100, 200, 300 and 400 ms fit into 0.45
        // s, which gives the four reports checked below. The redirection empties log.txt at the
        // start of each round.
        const auto r = test::run_shell(
            fmt::format("exec '{}' --period 100ms --duration 0.45s --summary-json {} > log.txt", BRINDLE_SIM, name),
            {.cwd = dir.path().string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string log = read_file(dir.file("log.txt"));
        // Report text has no brace, so the first one marks where the JSON begins.
        const size_t json_at = log.find('{');
        ASSERT_NE(json_at, std::string::npos) << log;
        // The terminal form: the reports, then the newline that ends the last one's line.
        EXPECT_EQ(report_values(log.substr(0, json_at - 1)), (std::vector<long>{99, 100, 100, 100})) << log;
        EXPECT_EQ(log[json_at - 1], '\n');
        // Parsing to the end of the log also proves that nothing but whitespace follows the
        // summary.
        const nlohmann::json j = nlohmann::json::parse(log.substr(json_at));
        EXPECT_EQ(j.at("reports"), 4);
        // No temporary or second file may be left beside the log.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"log.txt"});
    }
    // Standard input is no place to write to.
    const auto in = test::run_shell(fmt::format("exec '{}' --summary-json /dev/stdin < log.txt", BRINDLE_SIM),
                                    {.cwd = dir.path().string()});
    // log.txt still exists from the last round, so the shell can open it for reading; the refusal
    // comes from the tool and not from a missing file.
    EXPECT_EQ(in.status, 2) << in.err;
    EXPECT_NE(in.err.find("descriptor 0 is open for reading only"), std::string::npos) << in.err;
}

}  // namespace
}  // namespace brindle::cli_test
