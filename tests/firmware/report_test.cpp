// The report loop: from a handed-over interval to the exact bytes on UART0.
#include "sim/signal/periodic.h"
#include "tests/firmware/app.h"

namespace brindle::test {
namespace {

using sim::SysCtl;

// Hands an interval over as the handler would, while the loop polls.
class ReportTest : public AppTest {
protected:
    void hand_over(uint32_t ticks, uint8_t flag = 1) {
        b().write32(sym("g_ui32EdgeCount"), ticks);
        b().write8(sym("g_bFlags"), flag);
    }
};

TEST_F(ReportTest, SquareWaveOf250msPrintsTheReportByteForByte) {
    board = std::make_unique<sim::Board>(BRINDLE_ELF);
    constexpr int64_t kPeriod = 250'000'000'000;  // ps
    b().set_input(std::make_unique<sim::PeriodicSource>(kPeriod, 0.5, 0, 1, kPeriod));
    b().run_until(b().cycles_from_ps(5 * kPeriod + 20'000'000'000));
    const std::string out = uart_text();
    // The first interval is measured from the moment the timer started, a few microseconds
    // after reset; every later one is the full period.
    std::string expected = report(249);
    for (int i = 0; i < 4; ++i) expected += report(250);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out.find('\n'), std::string::npos) << "reports share one terminal line";
    EXPECT_EQ(b().edges_sent(), 5u);
    EXPECT_EQ(b().timer0().captures(), 5u);
}

struct Conversion {
    uint32_t ticks;
    uint32_t ms;
};
class ConversionTest : public ReportTest, public ::testing::WithParamInterface<Conversion> {};

TEST_P(ConversionTest, TicksBecomeTruncatedMilliseconds) {
    hand_over(GetParam().ticks);
    drain();
    EXPECT_EQ(uart_text(), report(GetParam().ms));
    EXPECT_EQ(flags(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, ConversionTest,
                         ::testing::Values(Conversion{16000, 1}, Conversion{15999, 0}, Conversion{31999, 1},
                                           Conversion{32000, 2}, Conversion{0xFFFFFF, 1048}, Conversion{0, 0}));

TEST_F(ReportTest, RealEdgesAtTheMillisecondBoundariesReportExactly) {
    pulse_at(tick(50000));
    pulse_at(tick(50000 + 16000));
    pulse_at(tick(50000 + 16000 + 0xFFFFFF));
    b().run_until(tick(50000 + 16000 + 0xFFFFFF) + 200000);
    EXPECT_EQ(uart_text(), report(3) + report(1) + report(1048));
}

TEST_F(ReportTest, AnyNonZeroFlagStartsExactlyOneReport) {
    hand_over(48000, 2);
    drain();
    b().run_for(1'000'000);
    EXPECT_EQ(uart_text(), report(3));
    EXPECT_EQ(flags(), 0u);
}

TEST_F(ReportTest, FlagIsClearedBeforeTheClockQueryAndTheIntervalRead) {
    b().watch_ram(sym("g_bFlags"), sym("g_bFlags") + 1);
    b().clear_logs();
    hand_over(16000);
    drain();
    ASSERT_EQ(b().ram_writes().size(), 1u);
    const auto& clear = b().ram_writes()[0];
    EXPECT_EQ(clear.value, 0u);
    uint64_t first_clock_read = 0;
    for (const auto& a : cpu_accesses())
        if (a.addr == 0x400FE060) {
            first_clock_read = a.seq;
            break;
        }
    ASSERT_NE(first_clock_read, 0u);
    EXPECT_LT(clear.seq, first_clock_read);
}

TEST_F(ReportTest, CaptureDuringAPrintGetsItsOwnReportNext) {
    pulse_at(tick(100000));
    b().run_until(tick(100000) + 10000);  // the first report is being printed now
    pulse_at(tick(100000 + 20000));       // 1.25 ms later: still printing
    b().run_until(tick(100000) + 400000);
    EXPECT_EQ(uart_text(), report(6) + report(1));
}

TEST_F(ReportTest, SeveralCapturesDuringAPrintLeaveOnlyTheLatest) {
    // The first report is handed to the UART over about 27000 ticks (its FIFO takes the first 17
    // characters at once); three captures land inside that.
    pulse_at(tick(100000));
    b().run_until(tick(100000) + 2000);
    pulse_at(tick(100000 + 4000));
    pulse_at(tick(100000 + 6000));
    pulse_at(tick(100000 + 22000));  // 16000 ticks after the one before: 1 ms
    b().run_until(tick(100000) + 400000);
    EXPECT_EQ(uart_text(), report(6) + report(1));
    EXPECT_EQ(b().timer0().captures(), 4u);
}

TEST_F(ReportTest, IntervalStoredWhileTheClockIsQueriedIsTheOnePrinted) {
    hand_over(16000);
    ASSERT_TRUE(b().run_to("SysCtlClockGet", 100000));
    b().write32(sym("g_ui32EdgeCount"), 5 * 16000);
    drain();
    EXPECT_EQ(uart_text(), report(5));
}

TEST_F(ReportTest, ClockBelow1kHzPrintsZeroAndTheLoopCarriesOn) {
    // The second clock register takes over with an oscillator source that has no clock.
    b().sysctl().store(SysCtl::kRcc2, 0x80000040);
    hand_over(123456);
    drain();
    hand_over(654321);
    drain();
    EXPECT_EQ(uart_text(), report(0) + report(0));
    EXPECT_EQ(b().parked(), sim::Parked::No);
}

TEST_F(ReportTest, ClockBetween1And2kHzPrintsTheTicks) {
    // Low-frequency oscillator (30 kHz) through the divider by 16: 1875 Hz, one tick per ms.
    b().sysctl().store(SysCtl::kRcc, (15u << 23) | (1u << 22) | (1u << 11) | (3u << 4));
    ASSERT_EQ(b().sysctl().clock_hz(), 1875u);
    hand_over(1234);
    b().run_for(20'000);
    std::string sent;
    for (const auto& c : b().rom_log())
        if (c.name == "RomUartWriteChar") sent.push_back(static_cast<char>(c.args[1]));
    EXPECT_EQ(sent, report(1234));
}

}  // namespace
}  // namespace brindle::test
