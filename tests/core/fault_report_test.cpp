// A firmware that stops in a fault is recognised and described from the core's own state, not
// from symbol names: a stripped image that faults is reported as faulting (exit 1) with the
// exception, the status bits in words and the stacked PC; a lockup ends the run the same way,
// never as an internal error.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "sim/board.h"
#include "tests/common/child_process.h"

namespace brindle::test {
namespace {

std::string image(const char* name) { return fmt::format("{}/{}.elf", BRINDLE_CORNER_DIR, name); }

// Where the bad load is, from the image that still has its symbols.
uint32_t bad_load_address() { return sim::ElfImage::load(image("parks_in_hardfault")).address_of("at_bad_load") & ~1u; }

TEST(FaultReport, AStrippedImageThatFaultsIsSeenRestingInItsFaultHandler) {
    sim::Board b(image("parks_in_hardfault_stripped"));
    ASSERT_TRUE(b.image().symbols().empty()) << "the image was meant to be stripped";
    b.reset();
    b.run_for(100000);
    ASSERT_EQ(b.parked(), sim::Parked::Fault);
    const auto& rec = b.exception_unit().last_fault();
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->exception, sim::exc::kHardFault);
    EXPECT_EQ(rec->raised_in, 0u) << "raised in thread mode";
    EXPECT_FALSE(rec->lockup);
    ASSERT_TRUE(rec->stacked_pc_known);
    EXPECT_EQ(rec->stacked_pc, bad_load_address());
    EXPECT_EQ(rec->status.cfsr, sim::cfsr::kPreciserr | sim::cfsr::kBfarvalid);
    EXPECT_EQ(rec->status.hfsr, sim::hfsr::kForced);
    EXPECT_EQ(rec->status.bfar, 0x30000024u);
}

struct ToolCase {
    const char* image;
    std::vector<std::string> lines;  // each must appear in the summary
};

class FaultReportTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(FaultReportTool, ExitsOneAndNamesTheFault) {
    const ToolCase& c = GetParam();
    const ChildResult r = run_child({BRINDLE_SIM, "--duration", "10ms", image(c.image)});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    for (std::string line : c.lines) {
        if (const auto at = line.find("{pc}"); at != std::string::npos)
            line.replace(at, 4, fmt::format("0x{:08x}", bad_load_address()));
        EXPECT_NE(r.err.find("brindle-sim: " + line), std::string::npos) << "missing: " << line << "\nin:\n" << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, FaultReportTool,
    ::testing::Values(
        ToolCase{"parks_in_hardfault_stripped",
                 {"fault: HardFault taken from thread mode\n",
                  "CFSR: PRECISERR (a precise data bus error), BFARVALID (BFAR holds the faulting address)\n",
                  "HFSR: FORCED (a configurable fault escalated to a hard fault)\n", "BFAR: 0x30000024\n",
                  "stacked PC {pc}\n"}},
        ToolCase{"parks_in_hardfault",
                 {"fault: HardFault taken from thread mode\n", "stacked PC {pc} in read_sensor\n"}},
        // The first exception cannot push its frame and HardFault cannot take the stacking fault.
        ToolCase{"sp_zero",
                 {"the core locked up (PC reads 0xeffffffe): a fault it could not take, raised in thread mode\n",
                  "CFSR: STKERR (a bus error while stacking an exception frame)"}}),
    [](const ::testing::TestParamInfo<ToolCase>& i) { return std::string(i.param.image); });

}  // namespace
}  // namespace brindle::test
