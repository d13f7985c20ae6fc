// A minute of board time with random intervals from 1 us to 3 s, every report checked; the hour-long
// run is the same code (brindle-soak, make soak).
#include "tests/reliability/soak.h"

#include <gtest/gtest.h>

#include <iostream>

namespace brindle::reliability {
namespace {

TEST(Soak, AMinuteOfRandomIntervalsReportsEveryIntervalRight) {
    SoakOptions o;
    o.elf = BRINDLE_ELF;
    o.board_seconds = 60;
    o.seed = 1;  // its minute has edges closer together than the handler takes them
    o.progress_every = 0;
    const SoakSummary s = run_soak(o, nullptr);
    const std::string line = summary_line(o, s);
    std::cout << "[ soak     ] " << line << "\n";
    RecordProperty("summary", line);
    for (const auto& m : s.first_mismatches) ADD_FAILURE() << m;
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(s.mismatches, 0u);
    EXPECT_FALSE(s.faulted);
    // The run meets what the check has to account for: edges closer together than the handler
    // takes them, intervals longer than a turn of the count, captures replaced before a report, and
    // reports at rest.
    EXPECT_GT(s.counts.reports, 100u);
    EXPECT_GT(s.counts.superseded + s.counts.rereads, 0u);
    EXPECT_GT(s.counts.aliased, 0u);
    EXPECT_GT(s.counts.unreported, 0u);
    EXPECT_GT(s.idle_checks, 100u);
    EXPECT_GE(s.stack_low, HandoverMonitor::kStackBase);
}

TEST(Soak, RejectsARunWithNoBoardTime) {
    SoakOptions o;
    o.elf = BRINDLE_ELF;
    o.board_seconds = 0;
    EXPECT_THROW(run_soak(o, nullptr), std::invalid_argument);
    o.board_seconds = 1;
    o.min_interval_ps = 5;
    o.max_interval_ps = 4;
    EXPECT_ANY_THROW(run_soak(o, nullptr));
}

}  // namespace
}  // namespace brindle::reliability
