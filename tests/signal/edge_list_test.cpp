/*
 * Checks how EdgeListSource turns a list of rising-edge times, from a text file or a vector, into
 * alternating edges. Each fall is placed half-way to the next rise, and the last one half the
 * previous gap after its rise, at most 1 ms. The accepting tests compare the edges drained by
 * take(); the refusing ones only construct the source, since faults have to surface there as an
 * InputError, before an edge is handed out.
 */
#include "sim/signal/edge_list.h"

#include <gtest/gtest.h>

#include "sim/signal/input_error.h"
#include "sim/signal/units.h"
#include "tests/signal/test_support.h"

namespace brindle::sim {
namespace {

using test::take;
using test::TempDir;

TEST(EdgeListSource, ReadsTimesWithCommentsBlanksAndSpacing) {
    TempDir dir;
    // The lines try different spellings: trailing comment, carriage return, tab, spaces only, and
    // the micro sign as its two UTF-8 bytes. The last time, 1250000 us, is 1250 ms, 740 ms after
    // the rise at 510 ms.
    const auto good = dir.write("edges.txt",
                                "# captured by hand\n"
                                "\n"
                                "10ms\n"
                                "  260 ms   # a quarter second later\r\n"
                                "\t0.51s\n"
                                "   \n"
                                "1250000 \xc2\xb5s");  // no newline at the end
    EdgeListSource src(good);
    EXPECT_FALSE(src.initial_level());
    const std::vector<Edge> expected = {
        {10 * kPsPerMs, true},   {135 * kPsPerMs, false},   // half-way to 260 ms
        {260 * kPsPerMs, true},  {385 * kPsPerMs, false},   //
        {510 * kPsPerMs, true},  {880 * kPsPerMs, false},   //
        {1250 * kPsPerMs, true}, {1251 * kPsPerMs, false},  // last: min(half the 740 ms gap, 1 ms)
    };
    EXPECT_EQ(take(src), expected);
    EXPECT_FALSE(src.next());
}

TEST(EdgeListSource, SkipsAByteOrderMarkAndReadsExponents) {
    // The literals below are split after the mark because a hex escape takes every hex digit that
    // follows: \xBF1 would be one escape.
    TempDir dir;
    // As a spreadsheet saves it: a UTF-8 byte-order mark, times in seconds with exponents.
    const auto path = dir.write("edges.txt",
                                "\xEF\xBB\xBF"
                                "1e-1s\n2.5e-1s\n");
    EdgeListSource src(path);
    const std::vector<Edge> expected = {
        {100 * kPsPerMs, true}, {175 * kPsPerMs, false}, {250 * kPsPerMs, true}, {251 * kPsPerMs, false}};
    EXPECT_EQ(take(src), expected);
    // Only at the very start: elsewhere the same bytes are a fault in the file.
    const auto late = dir.write("late.txt",
                                "1ms\n\xEF\xBB\xBF"
                                "2ms\n");
    EXPECT_THROW(EdgeListSource{late}, InputError);
}

TEST(EdgeListSource, LastFallIsHalfThePreviousGapWhenThatIsShorterThan1ms) {
    EdgeListSource src(std::vector<int64_t>{0, 600 * kPsPerUs});
    EXPECT_EQ(take(src),
              (std::vector<Edge>{{0, true}, {300 * kPsPerUs, false}, {600 * kPsPerUs, true}, {900 * kPsPerUs, false}}));
}

TEST(EdgeListSource, SingleEdgeFallsAfter1ms) {
    TempDir dir;
    EdgeListSource src(dir.write("one.txt", "5 us\n"));
    EXPECT_EQ(take(src), (std::vector<Edge>{{5 * kPsPerUs, true}, {5 * kPsPerUs + kPsPerMs, false}}));
}

TEST(EdgeListSource, NarrowestGapsStillGiveOrderedEdges) {
    // Two picoseconds is the least gap that leaves room for a fall between two rises. Odd gaps
    // round down: between 4 and 7, half of 3 becomes 1, so the last falls come at 5 and 8.
    EdgeListSource src(std::vector<int64_t>{0, 2, 4, 7});
    EXPECT_EQ(take(src),
              (std::vector<Edge>{
                  {0, true}, {1, false}, {2, true}, {3, false}, {4, true}, {5, false}, {7, true}, {8, false}}));
    // An empty vector is a signal without edges, whereas a file without times is refused.
    EdgeListSource none(std::vector<int64_t>{});
    EXPECT_FALSE(none.next());
}

struct BadList {
    const char* content;
    const char* message;  // how the message goes on after "path"
};

TEST(EdgeListSource, ReportsTheLineOfEachFault) {
    const BadList cases[] = {
        {"10ms\n5ms\n", ":2: time 5 ms is not after the previous time, 10 ms"},
        {"10ms\n\n10 ms\n", ":3: time 10 ms is not after"},
        {"1ms\n2ms\n3xs\n", ":3: bad duration '3xs': unknown unit 'xs'"},
        {"# comment\n250\n", ":2: bad duration '250': no unit"},
        {"-1ms\n", ":1: bad duration '-1ms': a duration cannot be negative"},
        {"0.5ps\n", ":1: bad duration '0.5ps': finer than one picosecond"},
        {"100ps\n101ps\n", ":2: time 101 ps is only 1 ps after the previous one"},
        {"", ": no edge times in the file"},
        {"# nothing\n\n   \n", ": no edge times in the file"},
        {"1ms\nbinary\x01\xff\n", ":2: bad duration 'binary\\x01\\xff': not a number"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto path = dir.write("bad.txt", c.content);
        try {
            EdgeListSource src(path);
            ADD_FAILURE() << "accepted " << c.content;
        } catch (const InputError& e) {
            const std::string what = e.what();
            // rfind with position 0 matches only at the start, so the message may go on after the
            // expected text.
            EXPECT_EQ(what.rfind(path + c.message, 0), 0u) << what;
        }
    }
}

TEST(EdgeListSource, RejectsOverlongLines) {
    TempDir dir;
    // Without its 100,000 spaces the second line would be a good time, so only the length limit
    // can refuse it.
    const auto path = dir.write("long.txt", "1ms\n" + std::string(100'000, ' ') + "2ms\n");
    try {
        EdgeListSource src(path);
        FAIL() << "accepted";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), path + ":2: line longer than 4096 characters");
    }
}

TEST(EdgeListSource, UnreadableFilesNameThePathAndTheReason) {
    TempDir dir;
    const auto missing = dir.file("missing.txt");
    try {
        EdgeListSource src(missing);
        FAIL() << "accepted";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open '" + missing + "': No such file or directory");
    }
    try {
        // A directory can be opened for reading on Linux and fails only when read, hence the other
        // wording.
        EdgeListSource src(dir.path().string());
        FAIL() << "accepted a directory";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read '" + dir.path().string() + "': Is a directory");
    }
}

TEST(EdgeListSource, TimesFromCodeAreCheckedToo) {
    // In order: a repeated time, a step back, a gap of 1 ps and a negative time.
    EXPECT_THROW(EdgeListSource(std::vector<int64_t>{5, 5}), InputError);
    EXPECT_THROW(EdgeListSource(std::vector<int64_t>{5, 3}), InputError);
    EXPECT_THROW(EdgeListSource(std::vector<int64_t>{5, 6}), InputError);
    EXPECT_THROW(EdgeListSource(std::vector<int64_t>{-1, 6}), InputError);
}

}  // namespace
}  // namespace brindle::sim
