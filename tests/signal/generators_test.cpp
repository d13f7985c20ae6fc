// The generated input waves: the square wave with jitter, random intervals, and the generator under both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/signal/input_error.h"
#include "sim/signal/periodic.h"
#include "sim/signal/prng.h"
#include "sim/signal/random_intervals.h"
#include "sim/signal/units.h"
#include "tests/signal/test_support.h"

namespace brindle::sim {
namespace {

using test::take;
using test::well_formed;

TEST(SplitMix64, MatchesTheReferenceSequence) {
    // Published outputs of the reference splitmix64 for seed 1234567: the generated inputs depend on it
    // being exactly this generator.
    SplitMix64 rng(1234567);
    EXPECT_EQ(rng.next(), 6457827717110365317u);
    EXPECT_EQ(rng.next(), 3203168211198807973u);
    EXPECT_EQ(rng.next(), 9817491932198370423u);
    EXPECT_EQ(rng.next(), 4593380528125082431u);
    EXPECT_EQ(rng.next(), 16408922859458223821u);
}

TEST(SplitMix64, BelowIsUniformAndInRange) {
    SplitMix64 rng(9);
    constexpr uint64_t kN = 7;
    int counts[kN] = {};
    for (int i = 0; i < 70'000; ++i) {
        const uint64_t v = rng.below(kN);
        ASSERT_LT(v, kN);
        ++counts[v];
    }
    for (int c : counts) EXPECT_NEAR(c, 10'000, 400);
    for (int i = 0; i < 1000; ++i) {
        const int64_t j = rng.symmetric(3);
        ASSERT_GE(j, -3);
        ASSERT_LE(j, 3);
    }
}

TEST(PeriodicSource, WithoutJitterEdgesSitOnTheirNominalTimes) {
    PeriodicSource src(250 * kPsPerMs, 0.25, 0, 1, 3 * kPsPerMs);
    const auto edges = take(src, 8);
    ASSERT_EQ(edges.size(), 8u);
    for (int k = 0; k < 4; ++k) {
        const int64_t rise = 3 * kPsPerMs + k * 250 * kPsPerMs;
        EXPECT_EQ(edges[2 * k], (Edge{rise, true}));
        EXPECT_EQ(edges[2 * k + 1], (Edge{rise + 62'500'000'000, false}));
    }
    EXPECT_FALSE(src.initial_level());
}

TEST(PeriodicSource, HighTimeIsDutyTimesPeriodRounded) {
    EXPECT_EQ(PeriodicSource(1000, 0.3333).high_ps(), 333);
    EXPECT_EQ(PeriodicSource(1000, 0.3335).high_ps(), 334);  // nearest, not truncated
    EXPECT_EQ(PeriodicSource(3, 0.5).high_ps(), 2);
}

TEST(PeriodicSource, JitterStaysInBoundsUsesTheWholeRangeAndIsDeterministic) {
    constexpr int64_t kPeriod = kPsPerMs;
    constexpr int64_t kHigh = 300 * kPsPerUs;
    constexpr int64_t kJitter = 100 * kPsPerUs;
    PeriodicSource src(kPeriod, 0.3, kJitter, 7);
    const auto edges = take(src, 20'000);
    ASSERT_EQ(edges.size(), 20'000u);
    ASSERT_TRUE(well_formed(edges, false));
    int64_t lowest = 0;
    int64_t highest = 0;
    double sum = 0;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const int64_t nominal = static_cast<int64_t>(i / 2) * kPeriod + (i % 2 == 1 ? kHigh : 0);
        const int64_t dev = edges[i].t_ps - nominal;
        if (i > 0) {  // the first rise is held at time 0
            ASSERT_LE(std::abs(dev), kJitter) << "edge " << i;
            lowest = std::min(lowest, dev);
            highest = std::max(highest, dev);
            sum += static_cast<double>(dev);
        }
    }
    EXPECT_GE(edges[0].t_ps, 0);
    EXPECT_LT(lowest, -kJitter * 99 / 100);
    EXPECT_GT(highest, kJitter * 99 / 100);
    EXPECT_NEAR(sum / 19'999, 0.0, kJitter * 0.03);

    PeriodicSource same(kPeriod, 0.3, kJitter, 7);
    EXPECT_EQ(take(same, 20'000), edges);
    PeriodicSource other(kPeriod, 0.3, kJitter, 8);
    EXPECT_NE(take(other, 20'000), edges);
}

TEST(PeriodicSource, SameSeedGivesTheSameEdgesEverywhere) {
    // Pinned values, worked out apart from this code: a recorded run replays only if the generator and
    // the jitter mapping never change.
    PeriodicSource src(kPsPerMs, 0.5, 10'000, 2024, kPsPerMs);
    const std::vector<Edge> expected = {
        {1'000'002'455, true},  {1'499'991'944, false}, {1'999'995'971, true},
        {2'499'992'323, false}, {3'000'006'612, true},  {3'500'001'048, false},
    };
    EXPECT_EQ(take(src, 6), expected);
}

TEST(PeriodicSource, RoundingNeverLetsJitteredEdgesMeetOrReorder) {
    // A 5 ps period at duty 0.5 has a 3 ps high and 2 ps low phase; 1 ps of jitter can bring a fall and
    // the next rise onto the same picosecond, which must become 1 ps apart instead.
    PeriodicSource src(5, 0.5, 1, 3);
    const auto edges = take(src, 100'000);
    ASSERT_TRUE(well_formed(edges, false));
    for (std::size_t i = 1; i < edges.size(); ++i) {
        const int64_t nominal = static_cast<int64_t>(i / 2) * 5 + (i % 2 == 1 ? 3 : 0);
        ASSERT_GE(edges[i].t_ps, nominal - 1);
        ASSERT_LE(edges[i].t_ps, nominal + 2);
    }
}

TEST(PeriodicSource, StopsInsteadOfOverflowingBoardTime) {
    // Rises at 0, p, 2p and 3p = max - 1 fit; the fall after 3p would not.
    const int64_t period = std::numeric_limits<int64_t>::max() / 3;
    PeriodicSource src(period, 0.5);
    const auto edges = take(src, 100);
    EXPECT_TRUE(well_formed(edges, false));
    ASSERT_EQ(edges.size(), 7u);
    EXPECT_EQ(edges.back(), (Edge{std::numeric_limits<int64_t>::max() - 1, true}));
    EXPECT_FALSE(src.next());
}

struct BadPeriodic {
    int64_t period;
    double duty;
    int64_t jitter;
    int64_t start;
    const char* reason;
};

TEST(PeriodicSource, RejectsBadParameters) {
    const BadPeriodic cases[] = {
        {0, 0.5, 0, 0, "period must be greater than zero"},
        {-5, 0.5, 0, 0, "period must be greater than zero"},
        {1000, 0.0, 0, 0, "duty cycle"},
        {1000, 1.0, 0, 0, "duty cycle"},
        {1000, 1.5, 0, 0, "duty cycle"},
        {1000, std::nan(""), 0, 0, "duty cycle"},
        {1, 0.5, 0, 0, "no room"},
        {1000, 0.0004, 0, 0, "no room"},
        {1000, 0.5, -1, 0, "jitter cannot be negative"},
        {1000, 0.5, 250, 0, "jitter of 250 ps is too large"},
        {1000, 0.1, 50, 0, "too large"},
        {1000, 0.9, 50, 0, "too large"},
        {1000, 0.5, 0, -1, "start time cannot be negative"},
    };
    for (const auto& c : cases) {
        try {
            PeriodicSource(c.period, c.duty, c.jitter, 0, c.start);
            ADD_FAILURE() << "accepted period " << c.period << " duty " << c.duty << " jitter " << c.jitter;
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // Just inside the limits.
    EXPECT_NO_THROW(PeriodicSource(1000, 0.5, 249));
    EXPECT_NO_THROW(PeriodicSource(1000, 0.1, 49));
    EXPECT_NO_THROW(PeriodicSource(2, 0.5));
}

TEST(RandomIntervalSource, EdgesFollowTheDrawnIntervalsWithShortPulses) {
    constexpr int64_t kMin = kPsPerUs;
    constexpr int64_t kMax = 3 * kPsPerS;
    RandomIntervalSource src(kMin, kMax, 11, 5 * kPsPerMs);
    const auto edges = take(src, 4000);
    ASSERT_EQ(edges.size(), 4000u);
    ASSERT_TRUE(well_formed(edges, false));
    EXPECT_EQ(edges[0].t_ps, 5 * kPsPerMs);
    RandomIntervalSource checker(kMin, kMax, 11, 0);  // a separate object recomputes the same draws
    for (std::size_t k = 0; k + 2 < edges.size(); k += 2) {
        const int64_t interval = checker.interval_ps(k / 2);
        ASSERT_GE(interval, kMin);
        ASSERT_LE(interval, kMax);
        EXPECT_EQ(edges[k + 2].t_ps - edges[k].t_ps, interval) << "interval " << k / 2;
        EXPECT_EQ(edges[k + 1].t_ps - edges[k].t_ps, std::min<int64_t>(interval / 2, 500 * kPsPerNs));
    }
    EXPECT_EQ(src.rises(), 2000u);
}

TEST(RandomIntervalSource, IntervalsAreLogUniform) {
    // From 1 us to 3 s every decade should hold the same share of intervals; a linear draw would put almost
    // none below a millisecond.
    RandomIntervalSource src(kPsPerUs, 3 * kPsPerS, 5);
    constexpr int kDraws = 60'000;
    int per_decade[6] = {};
    for (int k = 0; k < kDraws; ++k) {
        const double decades = std::log10(static_cast<double>(src.interval_ps(static_cast<uint64_t>(k))) / kPsPerUs);
        const int d = static_cast<int>(decades);
        if (d < 6) ++per_decade[d];
    }
    const double expected = kDraws / std::log10(3e6);
    for (int d = 0; d < 6; ++d) EXPECT_NEAR(per_decade[d], expected, expected * 0.05) << "decade " << d;
}

TEST(RandomIntervalSource, SameSeedGivesTheSameIntervalsEverywhere) {
    // Pinned values, worked out apart from this code with the same mixing and the C library's exp.
    RandomIntervalSource src(kPsPerUs, 3 * kPsPerS, 1);
    EXPECT_EQ(src.interval_ps(0), 4'673'992'602);
    EXPECT_EQ(src.interval_ps(1), 67'689'120'516);
    EXPECT_EQ(src.interval_ps(2), 1'946'715'889'292);
    RandomIntervalSource other(kPsPerUs, 3 * kPsPerS, 2);
    EXPECT_NE(other.interval_ps(0), src.interval_ps(0));
}

TEST(RandomIntervalSource, HandlesTheNarrowestRanges) {
    RandomIntervalSource fixed(kPsPerMs, kPsPerMs, 3);
    const auto f = take(fixed, 6);
    EXPECT_EQ(f, (std::vector<Edge>{{0, true},
                                    {500 * kPsPerNs, false},
                                    {kPsPerMs, true},
                                    {kPsPerMs + 500 * kPsPerNs, false},
                                    {2 * kPsPerMs, true},
                                    {2 * kPsPerMs + 500 * kPsPerNs, false}}));
    RandomIntervalSource tiny(2, 9, 4);
    EXPECT_TRUE(well_formed(take(tiny, 10'000), false));
}

TEST(RandomIntervalSource, RejectsBadParameters) {
    EXPECT_THROW(RandomIntervalSource(1, 10, 0), InputError);
    EXPECT_THROW(RandomIntervalSource(0, 10, 0), InputError);
    EXPECT_THROW(RandomIntervalSource(10, 9, 0), InputError);
    EXPECT_THROW(RandomIntervalSource(10, 20, 0, -1), InputError);
}

}  // namespace
}  // namespace brindle::sim
