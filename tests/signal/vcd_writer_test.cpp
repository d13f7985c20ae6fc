/*
 * Checks what VcdWriter puts on disk and when. Its calls have a fixed order: add wires, report
 * changes in time order, then finish, which makes the file appear under its final name. Several
 * tests read the output back through VcdSource, so writer and reader are held to the same format.
 * Others cover refused timescales, misuse, abandoned runs and unwritable paths, and the last
 * compares a dump with an external tool's view of it.
 */
#include "sim/trace/vcd_writer.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "sim/signal/input_error.h"
#include "sim/signal/units.h"
#include "sim/signal/vcd_input.h"
#include "tests/common/child_process.h"
#include "tests/signal/test_support.h"

namespace brindle::sim {
namespace {

using test::read_file;
using test::take;
using test::TempDir;

constexpr int64_t kTick = 62'500;  // one 16 MHz clock period

TEST(VcdWriter, RoundTripsThroughTheReader) {
    TempDir dir;
    const auto path = dir.file("run.vcd");
    {
        // The inner scope destroys the writer before the file is opened for reading.
        VcdWriter w(path, 100);
        const int pf0 = w.add_wire("board", "PF0", false);
        const int tx = w.add_wire("board.uart0", "TX", true);
        const int rx = w.add_wire("board.uart0", "RX", true);
        w.change(0, pf0, false);  // no change: nothing written
        w.change(3 * kTick, pf0, true);
        w.change(3 * kTick, tx, false);
        w.change(5 * kTick, pf0, true);  // repeat
        w.change(7 * kTick, tx, true);
        // A long quiet stretch: this is 62,500,000,000 ps, or #625000000 in 100 ps units.
        w.change(1'000'000 * kTick, pf0, false);
        (void)rx;
        w.finish(1'000'001 * kTick);
    }
    VcdSource pf0(path, "board.PF0");
    EXPECT_EQ(pf0.timescale_fs(), 100'000);
    EXPECT_FALSE(pf0.initial_level());
    EXPECT_EQ(take(pf0), (std::vector<Edge>{{3 * kTick, true}, {1'000'000 * kTick, false}}));
    VcdSource tx(path, "board.uart0.TX");
    EXPECT_TRUE(tx.initial_level());
    EXPECT_EQ(take(tx), (std::vector<Edge>{{3 * kTick, false}, {7 * kTick, true}}));
    // RX had no change, so its starting level must come through the file without an edge.
    VcdSource rx(path, "RX");
    EXPECT_TRUE(rx.initial_level());
    EXPECT_TRUE(take(rx).empty());

    const std::string text = read_file(path);
    EXPECT_EQ(text.rfind("$version brindle-sim $end\n$timescale 100 ps $end\n$scope module board $end\n", 0), 0u);
    EXPECT_NE(text.find("#1875\n"), std::string::npos);         // 3 ticks in 100 ps units
    EXPECT_NE(text.find("\n#625000625\n"), std::string::npos);  // the run's end
    EXPECT_EQ(text.find("#312"), std::string::npos);            // the repeat at 5 ticks wrote nothing
}

TEST(VcdWriter, ManyWiresGetDistinctIds) {
    TempDir dir;
    const auto path = dir.file("many.vcd");
    constexpr int kWires = 300;  // past 94 the ids take two characters
    auto name = [](int i) {
        std::string n = "w";
        n += std::to_string(i);
        return n;
    };
    {
        VcdWriter w(path, 1000);
        for (int i = 0; i < kWires; ++i) w.add_wire("bank", name(i), false);
        // The loop index doubles as the wire handle, which relies on add_wire returning 0, 1, 2
        // and so on. Wire i rises at its own time, 1000 * (i + 1), so two wires with the same id
        // would show up as wrong edges.
        for (int i = 0; i < kWires; ++i) w.change(1000 * (i + 1), i, true);
        w.finish(1000 * (kWires + 1));
    }
    // 93 and 94 lie on either side of the step to two characters, and 187 and 188 are 94 further
    // on.
    for (int i : {0, 93, 94, 95, 187, 188, 299}) {
        VcdSource src(path, name(i));
        EXPECT_EQ(take(src), (std::vector<Edge>{{1000 * (i + 1), true}})) << "wire " << i;
    }
}

TEST(VcdWriter, AcceptsOnlyTheFormatsTimescales) {
    TempDir dir;
    for (int64_t ts : {1LL, 10LL, 100LL, 1000LL, 100'000LL, 1'000'000LL, 1'000'000'000'000LL, 100'000'000'000'000LL}) {
        EXPECT_NO_THROW(VcdWriter(dir.file("ok.vcd"), ts)) << ts;
    }
    // Powers of ten are accepted from 1 ps up to 100 s, which is 1e14 ps. 1e15 is past that, and
    // 62,500 is no power of ten although it is a whole clock period.
    for (int64_t ts : {0LL, -100LL, 2LL, 50LL, 62'500LL, 1000'000'000'000'000LL}) {
        EXPECT_THROW(VcdWriter(dir.file("bad.vcd"), ts), std::invalid_argument) << ts;
    }
    EXPECT_TRUE(dir.entries().empty());  // none of them left a file behind
}

// Bad names give invalid_argument, while calls out of order or off the grid give logic_error. A
// refused call must leave the writer usable, since the same object goes on through the whole test.
TEST(VcdWriter, RejectsMisuse) {
    TempDir dir;
    VcdWriter w(dir.file("x.vcd"), 100);
    EXPECT_THROW(w.add_wire("board", "has space", false), std::invalid_argument);
    EXPECT_THROW(w.add_wire("board", "", false), std::invalid_argument);
    EXPECT_THROW(w.add_wire("board..pins", "a", false), std::invalid_argument);
    const int a = w.add_wire("board", "a", false);
    EXPECT_THROW(w.change(150, a, true), std::logic_error);  // not on the 100 ps grid
    EXPECT_THROW(w.change(-100, a, true), std::logic_error);
    EXPECT_THROW(w.change(100, a + 1, true), std::logic_error);
    w.change(500, a, true);
    EXPECT_THROW(w.change(400, a, false), std::logic_error);  // back in time
    EXPECT_NO_THROW(w.change(500, a, false));                 // same time is fine
    // The wire list is closed once a change has been accepted.
    EXPECT_THROW(w.add_wire("board", "late", false), std::logic_error);
    // 400 lies before the last change at 500. The refusal does not close the writer, so
    // finish(600) still succeeds.
    EXPECT_THROW(w.finish(400), std::logic_error);
    w.finish(600);
    EXPECT_THROW(w.change(700, a, true), std::logic_error);
    EXPECT_THROW(w.finish(800), std::logic_error);
}

TEST(VcdWriter, AbandonedWriterLeavesNoPartialFile) {
    TempDir dir;
    const auto path = dir.file("run.vcd");
    {
        VcdWriter w(path, 100);
        const int a = w.add_wire("board", "PF0", false);
        // i % 2 flips the level on each step, starting with a rise, so no call is dropped as a
        // repeat.
        for (int i = 1; i <= 100'000; ++i) w.change(i * kTick, a, i % 2 == 1);  // enough to reach the disk
        // The temporary has no name (or, where the file system cannot, one that is not the target's).
        for (const auto& name : dir.entries()) EXPECT_NE(name, "run.vcd");
    }  // destroyed without finish(), as on an error path
    EXPECT_TRUE(dir.entries().empty());

    // An earlier complete file survives an abandoned run, and a finished run replaces it whole.
    dir.write("run.vcd", "previous run\n");
    { VcdWriter w(path, 100); }
    EXPECT_EQ(read_file(path), "previous run\n");
    {
        VcdWriter w(path, 100);
        w.add_wire("board", "PF0", false);
        w.finish(kTick);
    }
    EXPECT_NE(read_file(path).find("$enddefinitions"), std::string::npos);
    // The finished file is the one entry, so no temporary stays beside it.
    EXPECT_EQ(dir.entries().size(), 1u);
}

TEST(VcdWriter, UnwritablePathsAreInputErrors) {
    TempDir dir;
    const auto no_dir = dir.file("absent/run.vcd");
    // The constructor itself must report the missing directory, before any simulation output is
    // produced.
    try {
        VcdWriter w(no_dir, 100);
        FAIL() << "accepted";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot create '" + no_dir + "': No such file or directory");
    }
    try {
        VcdWriter w(dir.path().string(), 100);
        FAIL() << "accepted";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write '" + dir.path().string() + "': it is a directory");
    }
    // A device is written as a stream, never renamed over.
    {
        VcdWriter w("/dev/null", 100);
        w.add_wire("board", "PF0", false);
        w.finish(kTick);
    }
    // Replacing the path by a rename would have left a regular file here, so it must still be a
    // character device.
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(VcdWriter, OutputLoadsInALogicAnalyserTool) {
    // Optional: checked when the analyser command-line tool is installed (scripts/install-deps --all).
    if (brindle::test::run_shell("command -v sigrok-cli").status != 0) GTEST_SKIP() << "sigrok-cli not installed";
    TempDir dir;
    const auto path = dir.file("run.vcd");
    constexpr int64_t kEnd = 100 * kTick;
    // Low for ticks 0 to 9, high for 10 to 19, and so on. tx_at below has the same rhythm shifted
    // by 5 ticks and starts high, which matches the starting levels given to add_wire.
    auto pf0_at = [](int64_t t) { return (t / (10 * kTick)) % 2 == 1; };  // toggles every 10 ticks
    auto tx_at = [](int64_t t) { return t < 5 * kTick || ((t - 5 * kTick) / (10 * kTick)) % 2 == 1; };
    {
        VcdWriter w(path, 100);
        const int pf0 = w.add_wire("board", "PF0", false);
        const int tx = w.add_wire("board.uart0", "TX", true);
        // Reports both levels at each 100 ps step, changed or not, and leaves it to the writer to
        // drop the repeats.
        for (int64_t t = 0; t < kEnd; t += 100) {
            w.change(t, pf0, pf0_at(t));
            w.change(t, tx, tx_at(t));
        }
        w.finish(kEnd);
    }
    // The tool samples the dump at its timescale: one CSV row of both channels per 100 ps.
    const auto out = dir.file("out.csv");
    // Error output goes into the same file as the CSV, so the failure message below can show it.
    const std::string cmd = "sigrok-cli -i '" + path + "' -O csv > '" + out + "' 2>&1";
    const auto run = brindle::test::run_shell(cmd);
    ASSERT_EQ(run.status, 0) << read_file(out) << run.err;
    std::istringstream csv(read_file(out));
    std::string row;
    int64_t sample = 0;
    int64_t wrong = 0;
    bool named = false;
    while (std::getline(csv, row)) {
        if (row.rfind("; Channels", 0) == 0) named = row.find("PF0, TX") != std::string::npos;
        // A data row is exactly three characters, such as "0,1", with PF0 first and TX last.
        if (row.size() != 3 || row[1] != ',') continue;  // header and comment lines
        const int64_t t = sample++ * 100;
        if ((row[0] == '1') != pf0_at(t) || (row[2] == '1') != tx_at(t)) ++wrong;
    }
    EXPECT_TRUE(named);
    // 100 ticks are 6,250,000 ps, so 62,500 rows are expected. Without this count, an empty CSV
    // would pass with no wrong rows.
    EXPECT_EQ(sample, kEnd / 100);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace brindle::sim
