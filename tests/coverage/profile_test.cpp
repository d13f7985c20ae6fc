// Profiles of the real image: cycles by call stack, as collapsed stacks and in the callgrind format.
#include <regex>

#include "sim/trace/profile_formats.h"
#include "tests/coverage/coverage_support.h"

namespace brindle::coverage_test {
namespace {

// Collapsed stacks read back the way flame-graph tools read them: frames split at ';', the count
// after the last space.
std::map<std::string, uint64_t> parse_collapsed(const std::string& text) {
    std::map<std::string, uint64_t> stacks;
    std::istringstream in(text);
    static const std::regex row(R"(^([^; ]+(?:;[^; ]+)*) (\d+)$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, row)) << "not a collapsed stack: " << line;
        if (m.size() == 3) stacks[m[1]] += std::stoull(m[2]);
    }
    return stacks;
}

uint64_t sum(const std::map<std::string, uint64_t>& stacks) {
    uint64_t n = 0;
    for (const auto& [s, c] : stacks) n += c;
    return n;
}

// The context whose stack of function names ends with `tail`.
std::optional<uint32_t> node_ending(const sim::Profile& p, const std::vector<std::string>& tail) {
    for (uint32_t n = 1; n < p.nodes.size(); ++n) {
        const auto s = p.stack_of(n);
        if (s.size() < tail.size()) continue;
        bool match = true;
        for (size_t i = 0; i < tail.size(); ++i) match &= p.functions[s[s.size() - tail.size() + i]].name == tail[i];
        if (match) return n;
    }
    return std::nullopt;
}

TEST(Profile, TotalIsTheRunsCycleCountAndStacksFollowCallsAndInterrupts) {
    RecordedRun run(10 * kMs);
    run.run_ms(55);
    const sim::Profile p = run.recorder->profile();
    EXPECT_EQ(p.total, run.board.now());
    EXPECT_TRUE(p.named);

    const auto stacks = parse_collapsed(sim::collapsed_stacks(p));
    EXPECT_EQ(sum(stacks), run.board.now());
    bool printing = false, handler = false;
    for (const auto& [stack, cycles] : stacks) {
        printing |= stack.ends_with(";main;UARTprintf;UARTvprintf;UARTwrite;RomUartWriteChar");
        handler |= stack == "Timer0AIntHandler;ProcessInterrupt;TimerValueGet";
        // A handler's cycles are its own, never the interrupted code's.
        EXPECT_FALSE(stack.find("main") != std::string::npos && stack.find("Timer0AIntHandler") != std::string::npos)
            << stack;
    }
    EXPECT_TRUE(printing) << sim::collapsed_stacks(p);
    EXPECT_TRUE(handler) << sim::collapsed_stacks(p);

    // Calls counted per context: one print per report, the handler once per capture.
    const auto print = node_ending(p, {"main", "UARTprintf"});
    ASSERT_TRUE(print);
    EXPECT_EQ(p.nodes[*print].calls, run.reports());
    const auto isr = node_ending(p, {"Timer0AIntHandler"});
    ASSERT_TRUE(isr);
    EXPECT_EQ(p.nodes[*isr].calls, run.board.timer0().captures());
}

TEST(Profile, ReportPassMatchesTheCycleCounterReadAtItsEntryAndReturn) {
    // Every report pass (UARTprintf, from its first instruction to the instruction it returns to)
    // timed the way a debugger times code on the chip: DWT_CYCCNT enabled, read when a breakpoint
    // stops the core at the entry and again at the return address. The profile of the same run
    // must give the pass the same cycles, and so the same share of the run, whichever way the
    // board runs the code: blocks with idle warp, blocks without, instruction by instruction.
    struct Mode {
        const char* name;
        ExecutionRecorder::Grain grain;
        bool warp, exact;
    };
    for (const Mode& m : {Mode{"blocks, warp", ExecutionRecorder::Grain::Block, true, false},
                          Mode{"blocks, no warp", ExecutionRecorder::Grain::Block, false, false},
                          Mode{"exact", ExecutionRecorder::Grain::Instruction, false, true}}) {
        SCOPED_TRACE(m.name);
        RecordedRun run(10 * kMs, m.grain, m.warp, m.exact);
        run.board.dwt().write_demcr(sim::Dwt::kDemcrTrcena);
        run.board.dwt().write(sim::Dwt::kCtrl, 4, sim::Dwt::kCtrlCyccntena);
        const auto cyccnt = [&] { return run.board.debug_read32(sim::Dwt::kBase + sim::Dwt::kCyccnt); };
        const uint32_t printf_at = run.board.image().address_of("UARTprintf");
        const uint32_t run_start = cyccnt();
        uint64_t measured = 0, passes = 0;
        while (passes < 4) {
            ASSERT_TRUE(run.board.run_to(printf_at, 20 * kHz / 1000)) << "no report pass within 20 ms";
            const uint32_t start = cyccnt();
            const uint32_t back = run.board.reg(UC_ARM_REG_LR) & ~1u;
            ASSERT_TRUE(run.board.run_to(back, 20 * kHz / 1000)) << "the report pass did not return";
            measured += uint32_t(cyccnt() - start);  // the counter wraps at 32 bits
            ++passes;
        }
        const uint64_t elapsed = uint32_t(cyccnt() - run_start);
        run.recorder->settle();
        const sim::Profile p = run.recorder->profile();
        const auto print = node_ending(p, {"main", "UARTprintf"});
        ASSERT_TRUE(print);
        EXPECT_EQ(p.nodes[*print].calls, passes);
        EXPECT_EQ(p.inclusive()[*print], measured);
        EXPECT_EQ(p.total, elapsed);
        EXPECT_EQ(p.total, run.board.now());
        EXPECT_GT(measured, elapsed / 10) << "the pass is a real share of the run, not a rounding error";
    }
}

TEST(Profile, CallgrindAnnotateReadsTheProfileWithSourceLines) {
    test::TempDir dir;
    RecordedRun run(10 * kMs);
    run.run_ms(45);
    const sim::Profile p = run.recorder->profile();
    const std::string file = write_file(dir.file("callgrind.out"), sim::callgrind_profile(p, run.lines, "brindle-sim"));

    const CommandResult r = run_command({"callgrind_annotate", "--auto=yes", file});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string total = std::to_string(p.total);
    for (int i = static_cast<int>(total.size()) - 3; i > 0; i -= 3) total.insert(static_cast<size_t>(i), ",");
    EXPECT_NE(r.out.find(total + " (100.0%)  PROGRAM TOTALS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("firmware/brindle.cpp:main"), std::string::npos) << r.out;
    // Source annotation: the report's print line carries cycles and the call into UARTprintf.
    EXPECT_NE(r.out.find("=> "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("UARTprintf(\"Time between edges"), std::string::npos) << r.out;

    const CommandResult inc = run_command({"callgrind_annotate", "--inclusive=yes", file});
    ASSERT_EQ(inc.status, 0) << inc.out;
    EXPECT_NE(inc.out.find("utils/uartstdio.cpp:UARTprintf"), std::string::npos) << inc.out;
}

// The calls between functions as a callgrind file states them, read back: for each caller and callee,
// the calls and the cycles spent inside them (the cost of the line after each calls= line).
std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> callgrind_calls(const std::string& text) {
    std::map<std::string, std::string> names;  // "(id)" -> name
    auto name = [&](const std::string& ref) {
        const size_t close = ref.find(')');
        if (ref.empty() || ref[0] != '(' || close == std::string::npos) return ref;
        const std::string id = ref.substr(0, close + 1);
        if (close + 1 < ref.size()) names[id] = ref.substr(close + 2);
        return names[id];
    };
    std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> calls;
    std::istringstream in(text);
    std::string fn, cfn;
    uint64_t count = 0;
    bool cost_next = false;
    for (std::string line; std::getline(in, line);) {
        if (cost_next) {
            auto& c = calls[{fn, cfn}];
            c.first += count;
            c.second += std::stoull(line.substr(line.find(' ') + 1));
            cost_next = false;
        } else if (line.starts_with("fn=")) {
            fn = name(line.substr(3));
        } else if (line.starts_with("cfn=")) {
            cfn = name(line.substr(4));
        } else if (line.starts_with("calls=")) {
            count = std::stoull(line.substr(6));
            cost_next = true;
        }
    }
    return calls;
}

TEST(Profile, CallgrindCallCostsAreTheProfilesInclusiveCycles) {
    RecordedRun run(10 * kMs);
    run.run_ms(45);
    const sim::Profile p = run.recorder->profile();
    const auto inc = p.inclusive();
    std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> expected;
    for (uint32_t n = 1; n < p.nodes.size(); ++n) {
        const auto& node = p.nodes[n];
        if (node.parent == 0) continue;
        auto& e = expected[{p.functions[p.nodes[node.parent].function].name, p.functions[node.function].name}];
        e.first += node.calls;
        e.second += inc[n];
    }
    const auto calls = callgrind_calls(sim::callgrind_profile(p, run.lines, "brindle-sim"));
    EXPECT_EQ(calls, expected);
    // The figures checked are real ones: the report pass is called and costs a share of the run.
    const auto print = calls.find({"main", "UARTprintf"});
    ASSERT_NE(print, calls.end());
    EXPECT_EQ(print->second.first, run.reports());
    EXPECT_GT(print->second.second, p.total / 100);
}

TEST(Profile, StrippedImageIsProfiledByAddress) {
    test::TempDir dir;
    const std::string stripped = dir.file("stripped.elf");
    const CommandResult s = run_command({"arm-none-eabi-strip", "-o", stripped, BRINDLE_ELF});
    ASSERT_EQ(s.status, 0) << s.out;
    RecordedRun run(10 * kMs, ExecutionRecorder::Grain::Block, true, false, stripped);
    ASSERT_TRUE(run.lines.empty());
    run.run_ms(25);
    EXPECT_EQ(run.reports(), 2u);

    const sim::Profile p = run.recorder->profile();
    EXPECT_FALSE(p.named);
    EXPECT_EQ(p.total, run.board.now());
    const auto stacks = parse_collapsed(sim::collapsed_stacks(p));
    EXPECT_EQ(sum(stacks), p.total);
    // Calls are still followed: main's address, then the print routines' below it.
    const std::string main_at = fmt_hex(Board(BRINDLE_ELF).image().address_of("main"));
    const std::string print_at = fmt_hex(Board(BRINDLE_ELF).image().address_of("UARTprintf"));
    bool found = false;
    for (const auto& [stack, cycles] : stacks) found |= stack.find(main_at + ";" + print_at + ";") != std::string::npos;
    EXPECT_TRUE(found) << sim::collapsed_stacks(p);
}

}  // namespace
}  // namespace brindle::coverage_test
