/*
 * Checks a VCD reader by writing small texts into a temporary directory, opening them by signal
 * name and comparing what comes back: the starting level, the edges in picoseconds, the signal's
 * full name or the error text. Two shared dumps, one in the style of a logic analyser and one in
 * that of a simulator, feed the first reading tests and later serve as raw material for truncation
 * and random edits. Faults in a file are expected from the constructor, before an edge is taken,
 * so the rejection tests only build the source. Many expected errors carry a line number, so
 * adding or removing a newline in a test's text changes the message it must match.
 */
#include "sim/signal/vcd_input.h"

#include <gtest/gtest.h>

#include "sim/signal/input_error.h"
#include "sim/signal/prng.h"
#include "sim/signal/units.h"
#include "tests/signal/test_support.h"

namespace brindle::sim {
namespace {

using test::take;
using test::TempDir;
using test::well_formed;

// What a logic-analyser export looks like: a microsecond timescale written with a space, one flat scope,
// no $dumpvars, the values of all channels on the line of each timestamp.
constexpr const char* kAnalyserExport =
    "$date Mon Dec 22 14:30:00 2025 $end\n"
    "$version libsigrok 0.5.2 $end\n"
    "$comment\n"
    "  Acquisition with 2/8 channels at 1 MHz\n"
    "$end\n"
    "$timescale 1 us $end\n"
    "$scope module libsigrok $end\n"
    "$var wire 1 ! D0 $end\n"
    "$var wire 1 \" D1 $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n"
    "#0 0! 1\"\n"
    "#10 1!\n"
    "#15 0\"\n"
    "#25 0! 1\"\n"
    "#40 1!\n"
    "#41\n";

// What a simulator writes: the timescale split over lines, nested scopes, multi-character ids, $dumpvars,
// a 1-bit vector, a bus, a real, x and z values, repeated levels and several changes at one time.
constexpr const char* kSimulatorDump =
    "$comment generated for the test $end\n"
    "$timescale\n"
    "   100ps\n"
    "$end\n"
    "$scope module top $end\n"
    "$var wire 1 #a clk $end\n"
    "$scope module probe $end\n"
    "$var reg 1 %% edge $end\n"
    "$var wire 8 ^ bus [7:0] $end\n"
    "$var real 64 r1 level $end\n"
    "$var wire 1 q data [0] $end\n"
    "$upscope $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n"
    "#0\n"
    "$dumpvars\n"
    "x#a\n"
    "b1 %%\n"
    "b00000000 ^\n"
    "r0.5 r1\n"
    "0q\n"
    "$end\n"
    "#625\n"
    "1#a\n"
    "b0 %%\n"
    "#1250\n"
    "1#a\n"  // a repeat: no edge
    "b10100101 ^\n"
    "#1875\n"
    "0#a\n"
    "1#a\n"  // settles high within the timestamp: no edge
    "z%%\n"
    "#2500\n"
    "X#a\n"  // unknown reads as low
    "$comment a note in the middle $end\n"
    "B1 %%\n"
    "#3125 Z#a r1.25 r1 1q\n";

TEST(VcdSource, ReadsALogicAnalyserExport) {
    TempDir dir;
    const auto path = dir.write("capture.vcd", kAnalyserExport);
    VcdSource d0(path, "D0");
    EXPECT_FALSE(d0.initial_level());
    EXPECT_EQ(d0.signal(), "libsigrok.D0");
    // The timescale is kept in femtoseconds, which makes the finest VCD unit a whole number: 1 us
    // is 10^9 fs.
    EXPECT_EQ(d0.timescale_fs(), 1'000'000'000);
    const auto edges = take(d0);
    // One tick is 1 us, so #10, #25 and #40 become 10, 25 and 40 us. The closing #41 carries no
    // value change and adds no edge.
    EXPECT_EQ(edges, (std::vector<Edge>{{10 * kPsPerUs, true}, {25 * kPsPerUs, false}, {40 * kPsPerUs, true}}));

    VcdSource d1(path, "libsigrok.D1");  // by hierarchical name; starts high, so its first edge falls
    EXPECT_TRUE(d1.initial_level());
    const auto d1_edges = take(d1);
    EXPECT_EQ(d1_edges, (std::vector<Edge>{{15 * kPsPerUs, false}, {25 * kPsPerUs, true}}));
    EXPECT_TRUE(well_formed(d1_edges, true));
}

TEST(VcdSource, ReadsASimulatorDump) {
    TempDir dir;
    const auto path = dir.write("sim.vcd", kSimulatorDump);
    // The dump's timestamps after #0 are multiples of 625, so they fall on 1 to 5 of these ticks:
    // 625 * 100 ps = 62,500 ps, and #2500 is 4 ticks.
    constexpr int64_t kTick = 62'500;  // 625 units of 100 ps

    VcdSource clk(path, "top.clk");
    EXPECT_EQ(clk.timescale_fs(), 100'000);
    EXPECT_FALSE(clk.initial_level());  // x at the start
    // Only two of the clk changes are edges: the rise at #625 and the fall at #2500, where X reads
    // as low. The Z at #3125 leaves the line low, so it adds nothing.
    EXPECT_EQ(take(clk), (std::vector<Edge>{{kTick, true}, {4 * kTick, false}}));

    VcdSource edge(path, "edge");  // a 1-bit vector, by reference name
    EXPECT_EQ(edge.signal(), "top.probe.edge");
    EXPECT_TRUE(edge.initial_level());
    // The z at #1875 finds the signal already low after b0 at #625, so it gives no edge. The rise
    // at #2500 is written with a capital B, which must be read like a small one.
    EXPECT_EQ(take(edge), (std::vector<Edge>{{kTick, false}, {4 * kTick, true}}));

    VcdSource data(path, "data[0]");  // a bit-select joins the name
    // The change stands on the same line as its timestamp, after values for other signals: #3125
    // is 5 ticks.
    EXPECT_EQ(take(data), (std::vector<Edge>{{5 * kTick, true}}));
}

TEST(VcdSource, VarWithoutEndAndEarlyValuesAreAccepted) {
    TempDir dir;
    const auto path = dir.write("loose.vcd",
                                "$timescale 1ns $end\n"
                                "$var wire 1 ! a\n"
                                "$var wire 1 \" b $end\n"
                                "$enddefinitions $end\n"
                                "1!\n"  // before the first timestamp: the starting value
                                "#5 0!\n"
                                "#7 1! #7 0\" #9 0! 1\"\n");
    VcdSource a(path, "a");
    EXPECT_TRUE(a.initial_level());
    // The time #7 is written twice in a row. A repeated timestamp is accepted, since only a time
    // that goes back is an error.
    EXPECT_EQ(take(a), (std::vector<Edge>{{5000, false}, {7000, true}, {9000, false}}));
    VcdSource b(path, "b");
    EXPECT_FALSE(b.initial_level());  // first set at #7: low until then, so #9 is its first edge
    EXPECT_EQ(take(b), (std::vector<Edge>{{9000, true}}));
}

TEST(VcdSource, FemtosecondTimesRoundToThePicosecond) {
    TempDir dir;
    const auto path = dir.write("fs.vcd",
                                "$timescale 10 fs $end $var wire 1 ! a $end $enddefinitions $end\n"
                                "#0 0! #149 1! #250 0!\n");
    VcdSource a(path, "a");
    // Rounding is to the nearest picosecond with halves going up: 149 * 10 fs = 1.49 ps gives 1,
    // and 250 * 10 fs = 2.5 ps gives 3.
    EXPECT_EQ(take(a), (std::vector<Edge>{{1, true}, {3, false}}));

    // 1000 fs and 1400 fs both round to 1 ps, so the rise and the fall would share one time. The
    // reader must refuse the file, naming the line of the later edge, rather than drop or shift an
    // edge.
    const auto close = dir.write("close.vcd",
                                 "$timescale 1 fs $end $var wire 1 ! a $end $enddefinitions $end\n"
                                 "#0 0! #1000 1!\n#1400 0!\n");
    try {
        VcdSource src(close, "a");
        FAIL() << "accepted";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), close + ":3: edges less than 1 ps apart; the board's time resolution is 1 ps");
    }
}

TEST(VcdSource, NamesTheSignalsWhenTheNameIsUnknownOrAmbiguous) {
    TempDir dir;
    const auto path = dir.write("two.vcd",
                                "$timescale 1ns $end\n"
                                "$scope module left $end $var wire 1 ! D0 $end $upscope $end\n"
                                "$scope module right $end $var wire 1 \" D0 $end $var wire 4 # nib $end $upscope $end\n"
                                "$enddefinitions $end\n#0 0! 0\" b0000 #\n");
    // Turns the result of opening the file under a name into text, so that a wrongly accepted name
    // shows up as a mismatch with "accepted" in it.
    auto message = [&](const std::string& name) -> std::string {
        try {
            VcdSource src(path, name);
        } catch (const InputError& e) {
            return e.what();
        }
        return "accepted";
    };
    // The list gives full names in file order and includes the 4-bit nib, although that signal
    // could not be chosen.
    EXPECT_EQ(message("D1"), path + ": no signal 'D1'; the file has left.D0, right.D0, right.nib");
    EXPECT_EQ(message("D0"), path + ": signal name 'D0' is ambiguous (left.D0, right.D0); use the full name");
    EXPECT_EQ(message("nib"),
              path + ":3: signal 'right.nib' is 4 bits wide; only a 1-bit signal can drive the input pin");
    EXPECT_NO_THROW(VcdSource(path, "right.D0"));
}

// A vector as simulators declare it, its range a word of its own ("$var wire 8 ! bus [7:0] $end"), is
// found by its name with or without the range, and refused for its width, not as a name nobody has;
// a 1-bit select of the same form is chosen by its name alone.
TEST(VcdSource, AVectorIsFoundByItsNameWithoutItsRange) {
    TempDir dir;
    const auto path = dir.write("bus.vcd",
                                "$timescale 1ns $end\n"
                                "$scope module top $end $var wire 8 ! bus [7:0] $end $var wire 1 \" clk [0] $end "
                                "$upscope $end\n"
                                "$enddefinitions $end\n#0 b0 ! 0\"\n#10 1\"\n#20\n");
    // Short or full name, with or without the range, must lead to the same declaration and so to
    // the same message.
    for (const std::string name : {"bus", "top.bus", "bus[7:0]", "top.bus[7:0]"}) {
        SCOPED_TRACE(name);
        try {
            VcdSource src(path, name);
            ADD_FAILURE() << "an 8-bit bus was accepted";
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()),
                      path + ":2: signal 'top.bus[7:0]' is 8 bits wide; only a 1-bit signal can drive the input pin");
        }
    }
    VcdSource clk(path, "clk");
    // The short name finds the signal, but signal() still reports the full path with the
    // bit-select joined on.
    EXPECT_EQ(clk.signal(), "top.clk[0]");
    EXPECT_EQ(take(clk), (std::vector<Edge>{{10 * 1000, true}}));
}

TEST(VcdSource, AUniqueEndOfAScopePathChoosesTheSignal) {
    TempDir dir;
    const auto path = dir.write("nested.vcd",
                                "$timescale 1us $end\n"
                                "$scope module top $end $scope module probe $end $var wire 1 ! D0 $end $upscope $end\n"
                                "$scope module spare $end $var wire 1 \" D0 $end $upscope $end $upscope $end\n"
                                "$enddefinitions $end\n#0 0! 0\"\n#10 1!\n#20 1\"\n#30\n");
    // A partial path is enough here because only top.probe.D0 ends in probe.D0; the other D0 sits
    // under top.spare.
    VcdSource probe(path, "probe.D0");
    EXPECT_EQ(probe.signal(), "top.probe.D0");
    EXPECT_EQ(take(probe), (std::vector<Edge>{{10 * kPsPerUs, true}}));
    // The recorded length runs to the last timestamp, not to the last change: the bare #30 counts,
    // though this signal last changes at #10 and the other at #20.
    EXPECT_EQ(probe.recorded_length_ps(), 30 * kPsPerUs);
    EXPECT_EQ(VcdSource(path, "top.spare.D0").signal(), "top.spare.D0");
    // Only at a scope boundary, and only when one signal ends so.
    EXPECT_THROW(VcdSource(path, "obe.D0"), InputError);
    // Both signals end in D0, so the bare name is refused as ambiguous.
    EXPECT_THROW(VcdSource(path, "D0"), InputError);
}

TEST(VcdSource, SkipsTheNotesLineOfAnalyserExportsAndAByteOrderMark) {
    TempDir dir;
    // As the logic-analyser command-line tool writes its VCD output: a line of notes before the header.
    const auto path = dir.write("notes.vcd",
                                "\xEF\xBB\xBFMETA samplerate: 25000000\n"
                                "$timescale 10 ns $end\n$scope module x $end\n$var wire 1 ! D0 $end\n$upscope $end\n"
                                "$enddefinitions $end\n#0 0!\n#100 1!\n#150\n");
    VcdSource src(path, "D0");
    // Neither the byte order mark nor the notes line may disturb the header after them: #100 at 10
    // ns is 1000 ns.
    EXPECT_EQ(take(src), (std::vector<Edge>{{1000 * kPsPerNs, true}}));
    // Anywhere else such a word is still a fault in the file.
    const auto late =
        dir.write("late.vcd", "$timescale 10 ns $end\n$var wire 1 ! D0 $end META x\n$enddefinitions $end\n#0 0!\n");
    try {
        VcdSource bad(late, "D0");
        ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find(":2: unexpected 'META'"), std::string::npos) << e.what();
    }
}

// One malformed input and the start of the error it must cause.
struct BadVcd {
    const char* name;
    bool whole_file;  // else `content` follows a good header of three lines
    const char* content;
    // Compared as a prefix, so an entry may stop before the end of the real message.
    const char* message;  // after "path:"
};

constexpr const char* kHead = "$timescale 1ns $end\n$var wire 1 ! a $end\n$enddefinitions $end\n";

TEST(VcdSource, ReportsMalformedInputWithItsLine) {
    const std::string head = kHead;
    const BadVcd cases[] = {
        {"bad timescale number", true, "$timescale 2 ns $end\n",
         ":1: bad timescale '2ns' (expected 1, 10 or 100 and one of s, ms, us, ns, ps, fs)"},
        {"bad timescale unit", true, "\n$timescale\n 1 xs\n$end\n", ":2: bad timescale '1xs'"},
        {"empty timescale", true, "$timescale $end\n", ":1: bad timescale ''"},
        {"no timescale", true, "$var wire 1 ! a $end\n$enddefinitions $end\n",
         ":2: no $timescale before $enddefinitions"},
        {"truncated header", true, "$timescale 1ns $end\n$var wire 1 ! a $end\n",
         ":3: the file ends before $enddefinitions (truncated header?)"},
        {"empty file", true, "", ":1: the file ends before $enddefinitions"},
        {"change in header", true, "$timescale 1ns $end\n$var wire 1 ! a $end\n1!\n$enddefinitions $end\n",
         ":3: unexpected '1!' before $enddefinitions"},
        {"time in header", true, "$timescale 1ns $end\n#0\n", ":2: unexpected '#0' before $enddefinitions"},
        {"unterminated comment", true, "$comment\nnever closed\n",
         ":1: unterminated $comment (no $end before the end of the file)"},
        {"stray end", true, "$end\n", ":1: $end without a section to close"},
        {"upscope without scope", true, "$timescale 1ns $end\n$upscope $end\n", ":2: $upscope without an open $scope"},
        {"incomplete var", true, "$timescale 1ns $end\n$var wire 1 ! $end\n",
         ":2: incomplete $var (expected kind, size, id and name)"},
        {"bad var size", true, "$timescale 1ns $end\n$var wire one ! a $end\n", ":2: bad $var size 'one'"},
        {"time backwards", false, "#10\n1!\n#5\n", ":6: time #5 goes back from #10"},
        {"non-numeric time", false, "#0\n#1a\n",
         ":5: bad time '#1a' (expected '#' and a whole number that fits 63 bits)"},
        {"bare hash", false, "#\n", ":4: bad time '#'"},
        {"negative time", false, "#-3\n", ":4: bad time '#-3'"},
        {"time overflow", false, "#99999999999999999999\n", ":4: bad time"},
        {"time too large for picoseconds", false, "#9223372036854775807\n",
         ":4: time '#9223372036854775807' is too large"},
        {"unknown id", false, "#0 0!\n#5 1?\n", ":5: unknown signal id '?'"},
        {"change without id", false, "#0 1\n", ":4: value change '1' has no signal id"},
        {"vector without id", false, "#0 b1\n", ":4: value 'b1' has no signal id"},
        {"bad bit", false, "#0 b2 !\n", ":4: bad bit value 'b2'"},
        {"real for the pin", false, "#0 r1.0 !\n", ":4: a real or string value for a 1-bit signal"},
        {"unterminated dumpvars", false, "$dumpvars\n0!\n",
         ":4: unterminated $dumpvars (no $end before the end of the file)"},
        {"time inside dumpvars", false, "$dumpvars 0! #5 $end\n", ":4: time '#5' inside $dumpvars (missing $end?)"},
        {"header keyword in body", false, "$var wire 1 \" b $end\n", ":4: unexpected '$var' after $enddefinitions"},
        {"garbage", false, "#0 hello\n", ":4: unexpected 'hello' (expected a time, a value change or a keyword)"},
        {"binary junk", false,
         "#0 \x7f"
         "ELF\x01\n",
         ":4: unexpected '\\x7fELF\\x01'"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // For the body cases the good header comes first, so the fault under test is the first one
        // the reader meets.
        const auto path = dir.write("bad.vcd", c.whole_file ? std::string(c.content) : head + c.content);
        try {
            VcdSource src(path, "a");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const InputError& e) {
            const std::string what = e.what();
            // Searching backwards from position 0 can only match at the very start, which makes
            // this a test that the message begins with the path and the expected text.
            EXPECT_EQ(what.rfind(path + c.message, 0), 0u) << c.name << ": " << what;
        }
    }
}

TEST(VcdSource, MissingFileNamesThePath) {
    TempDir dir;
    const auto path = dir.file("absent.vcd");
    try {
        VcdSource src(path, "a");
        FAIL() << "accepted";
    } catch (const InputError& e) {
        // No line number here, since nothing was read; the system's own reason follows the path
        // instead.
        EXPECT_EQ(std::string(e.what()), "cannot open '" + path + "': No such file or directory");
    }
}

TEST(VcdSource, LongTokensAreSkippedInCommentsAndRejectedElsewhere) {
    TempDir dir;
    // Far longer than the 4096 characters a token may have outside a comment.
    const std::string word(100'000, 'w');
    const auto ok = dir.write("ok.vcd", "$comment " + word + " $end\n" + kHead + "#0 0! #4 1!\n");
    VcdSource src(ok, "a");
    EXPECT_EQ(take(src), (std::vector<Edge>{{4000, true}}));

    const auto bad = dir.write("bad.vcd", std::string(kHead) + "#0 0! \n\n1" + word + "\n");
    try {
        VcdSource s(bad, "a");
        FAIL() << "accepted";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), bad + ":6: token longer than 4096 characters");
    }
}

// Whatever the bytes, the reader either gives a well-formed edge stream or one InputError: no other
// exception, no crash, no hang. Cutting a good file at every byte covers every truncation; random edits
// cover the rest (the sanitizer build makes any undefined behaviour fatal here too).
void expect_edges_or_input_error(const std::string& path, const char* signal) {
    try {
        VcdSource src(path, signal);
        const auto edges = take(src);
        // The source's own starting level is passed in because a damaged file may start high or
        // low.
        EXPECT_TRUE(well_formed(edges, src.initial_level()));
    } catch (const InputError& e) {
        const std::string what = e.what();
        // The message must stay on one line even when it quotes bytes from the file, so a newline
        // among them may not get through raw.
        EXPECT_EQ(what.find('\n'), std::string::npos);
        EXPECT_FALSE(what.empty());
    }
}

TEST(VcdSource, SurvivesEveryTruncation) {
    TempDir dir;
    const std::string full = kSimulatorDump;
    // The bounds include both ends: n = 0 writes an empty file and n = full.size() the whole dump.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        const auto path = dir.write("cut.vcd", full.substr(0, n));
        expect_edges_or_input_error(path, "top.clk");
    }
}

TEST(VcdSource, SurvivesRandomCorruption) {
    TempDir dir;
    // Joining the two dumps puts both styles of header and value lines within reach of the edits.
    const std::string base = std::string(kSimulatorDump) + kAnalyserExport;
    // The string holds a zero byte and a 0xff byte on purpose. Its length must therefore come from
    // sizeof, less one for the terminator; strlen would stop at the zero byte and leave out the
    // last two characters.
    static constexpr char kAlphabet[] = "$#01xzbr! \n\t%^qendvarscope.\x00\xff";
    // The fixed seed makes the rounds the same on each run, so a failing one can be repeated.
    SplitMix64 rng(77);
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        // below(6) gives 0 to 5, so a round makes 1 to 6 edits.
        const int edits = 1 + static_cast<int>(rng.below(6));
        for (int e = 0; e < edits; ++e) {
            // Drawn from the current size, because earlier edits change the length. The text
            // cannot run empty: six edits remove at most 6 * 8 = 48 characters, far fewer than the
            // base holds.
            const std::size_t at = rng.below(text.size());
            const char c = kAlphabet[rng.below(sizeof kAlphabet - 1)];
            switch (rng.below(3)) {
                case 0: text[at] = c; break;
                case 1: text.insert(at, 1, c); break;
                // Removes 1 to 8 characters; erase stops at the end of the string, so a position
                // near the end needs no check.
                default: text.erase(at, 1 + rng.below(8)); break;
            }
        }
        const auto path = dir.write("fuzz.vcd", text);
        // Alternates between a signal with scalar changes (1#a) and one set mostly by vector
        // values (b1 %%), so both ways of reading a value meet damaged text. An edit that destroys
        // the name itself should end in an InputError, which the helper accepts.
        expect_edges_or_input_error(path, round % 2 == 0 ? "clk" : "edge");
    }
}

}  // namespace
}  // namespace brindle::sim
