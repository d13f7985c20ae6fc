// The system control space's registers and SysTick, driven as software drives them, without an
// emulator: byte access to priorities, keys, write-one-to-clear, the ICSR fields, SysTick's count.
#include <gtest/gtest.h>

#include <map>

#include "sim/cpu/scs.h"

namespace brindle::test {
namespace {

using namespace sim;
using namespace sim::scs;

// Stands in for the core: the register block, the SysTick and the exception model are joined to a
// clock that moves only when a test calls advance. Tests write registers through wr, step time,
// then check either the model or what rd returns. Members are built in declaration order, and
// systick and scs take earlier members as arguments, so model must stay above systick and systick
// above scs. The callbacks capture this, so those of a copied bench would still act on the
// original.
struct ScsBench {
    uint64_t now = 0;
    // Keyed by absolute time. A multimap keeps several events due at the same cycle and runs them
    // in the order they were added.
    std::multimap<uint64_t, std::function<void()>> events;
    unsigned resets = 0, changes = 0;
    unsigned ipsr = 0;  // the exception the core is handling
    // 139 interrupt lines and 3 priority bits; the tests' 0x7FF and 0xE0 masks follow from these
    // two numbers.
    ExceptionModel model{139, 3};
    SysTick systick{[this] { return now; },
                    [this](uint64_t at, std::function<void()> fn) { events.emplace(at, std::move(fn)); },
                    [this] { model.set_pending(exc::kSysTick); }};
    Scs scs{model, systick, {[this] { ++resets; }, [this] { ++changes; }, [this] { return ipsr; }}};

    // Takes an absolute time, not a step, and must not be earlier than now. The queue is looked at
    // afresh after each event, so one that schedules another within the span has it run in the
    // same call.
    void advance(uint64_t to) {
        while (!events.empty() && events.begin()->first <= to) {
            // The callback must see the time it was due, not the end of the span, as the SysTick
            // reads now through its clock callback.
            now = events.begin()->first;
            // Moved out and erased before the call, because the callback may add to the queue and
            // would otherwise be found at the front again.
            auto fn = std::move(events.begin()->second);
            events.erase(events.begin());
            fn();
        }
        now = to;
    }
    uint32_t rd(uint32_t off) { return scs.read_at(off, 4); }
    void wr(uint32_t off, uint32_t v) { scs.write_at(off, 4, v); }
};

TEST(Scs, PriorityRegistersByByteAndWord) {
    ScsBench b;
    b.scs.write_at(kIpr + 19, 1, 0xA5);  // interrupt 19: only the top three bits exist
    EXPECT_EQ(b.model.priority_field(35), 0xA0);
    EXPECT_EQ(b.rd(kIpr + 16), 0xA0000000u);
    EXPECT_EQ(b.scs.read_at(kIpr + 19, 1), 0xA0u);
    b.wr(kShpr3, 0xFFFFFFFF);  // DebugMonitor, reserved, PendSV, SysTick
    EXPECT_EQ(b.rd(kShpr3), 0xE0E000E0u) << "exception 13 has no priority field";
    b.wr(kShpr2, 0xFFFFFFFF);
    EXPECT_EQ(b.rd(kShpr2), 0xE0000000u) << "only SVCall in SHPR2";
    // The low byte, 0x60, lands in byte 2 and the high byte, 0x40, in byte 3, which has no field
    // and reads back zero.
    b.scs.write_at(kShpr1 + 2, 2, 0x4060);  // halfword: UsageFault and reserved 7
    EXPECT_EQ(b.model.priority_field(exc::kUsageFault), 0x60);
    EXPECT_EQ(b.rd(kShpr1), 0x00600000u);
}

TEST(Scs, EveryRegisterAnswersTheWidthsItsRowGives) {
    // Registers given values that show in every byte where they can; then each register at each
    // width and offset inside its first word: a width it answers reads the word's bytes, another
    // reads zero, and a write at another width changes nothing.
    ScsBench b;
    b.wr(kIser, 0x02020202);
    b.wr(kIspr, 0x04040404);
    // Each byte is a multiple of 0x20, so three priority bits hold it whole, and all four differ,
    // so a read from the wrong byte shows.
    b.wr(kIpr, 0x20406080);
    b.wr(kShpr1, 0x00A0C0E0);
    b.wr(kShpr3, 0x60400080);
    b.wr(kVtor, 0x20000400);
    b.wr(kSystRvr, 0x123456);
    const uint32_t addr = 0x30000000;
    b.model.raise_fault(fault::kPreciserr, {}, &addr);
    b.model.raise_fault(fault::kUndefinstr, {});
    for (const Scs::Register& r : Scs::registers()) {
        const uint32_t word = b.scs.peek(r.offset);
        for (unsigned width : {1u, 2u}) {
            for (uint32_t at = 0; at < 4; at += width) {
                // widths is a mask with 1 for bytes and 2 for halfwords. With the word 0x20406080,
                // a byte at 2 expects 0x40 and a halfword at 2 expects 0x2040.
                const uint32_t expect = r.widths & width ? (word >> (8 * at)) & ((1u << (8 * width)) - 1) : 0;
                EXPECT_EQ(b.scs.read_at(r.offset + at, width), expect) << r.name << "+" << at << ", width " << width;
                // Only refused widths are written: an accepted write could change the register and
                // spoil the comparison with word.
                if (r.widths & width) continue;
                b.scs.write_at(r.offset + at, width, 0xFFFF);
                EXPECT_EQ(b.scs.peek(r.offset), word) << r.name << "+" << at << " written at width " << width;
            }
        }
        EXPECT_EQ(b.scs.read_at(r.offset, 4), word) << r.name;
    }
    EXPECT_FALSE(b.model.pending(exc::kPendSv)) << "ICSR's PENDSVSET byte was not written";
    EXPECT_EQ(b.scs.read_at(kIpr + 1, 2), 0u) << "a halfword that is not halfword-aligned";
}

TEST(Scs, EnableSetClearPendAndTrigger) {
    ScsBench b;
    b.wr(kIser, 1u << 19);
    EXPECT_TRUE(b.model.enabled_line(19));
    EXPECT_EQ(b.rd(kIcer), 1u << 19);
    b.wr(kIcer, 0);  // zeros change nothing
    EXPECT_TRUE(b.model.enabled_line(19));
    // STIR takes a line number, not a bit mask.
    b.wr(kStir, 19);
    EXPECT_TRUE(b.model.pending(35));
    EXPECT_EQ(b.rd(kIspr), 1u << 19);
    b.wr(kIcpr, 1u << 19);
    EXPECT_FALSE(b.model.pending(35));
    b.wr(kIser + 16, 0xFFFFFFFF);  // lines 128-159: only 128-138 exist
    EXPECT_EQ(b.rd(kIser + 16), 0x7FFu);
    // ICTR counts blocks of 32 lines less one: 4 means room for 160, the smallest that covers 139.
    EXPECT_EQ(b.rd(kIctr), 4u);
    b.model.activate(35);
    EXPECT_EQ(b.rd(kIabr), 1u << 19);
    EXPECT_GE(b.changes, 4u);
}

TEST(Scs, IcsrFields) {
    ScsBench b;
    b.wr(kIser, 0x3);
    b.wr(kIpr, 0x00004080);  // line 0 at 0x80, line 1 at 0x40
    b.wr(kIspr, 0x3);
    uint32_t v = b.rd(kIcsr);
    EXPECT_EQ((v >> 12) & 0x1FF, 17u) << "VECTPENDING: the higher priority line";
    EXPECT_TRUE(v & icsr::kIsrPending);
    EXPECT_EQ(v & 0x1FF, 0u);
    b.model.activate(17);
    b.model.activate(16);
    // No core runs here, so the test sets IPSR by hand to match what it activates.
    b.ipsr = 16;
    v = b.rd(kIcsr);
    EXPECT_EQ(v & 0x1FF, 16u) << "VECTACTIVE";
    EXPECT_FALSE(v & icsr::kRetToBase);
    b.model.deactivate(16);
    b.ipsr = 0;  // thread mode with 17 still active (CCR.NONBASETHRDENA)
    v = b.rd(kIcsr);
    EXPECT_EQ(v & 0x1FF, 0u) << "VECTACTIVE is IPSR, not the last exception activated";
    EXPECT_TRUE(v & icsr::kRetToBase);
    b.wr(kIcsr, icsr::kPendSvSet | icsr::kPendStSet);
    EXPECT_TRUE(b.model.pending(exc::kPendSv));
    EXPECT_TRUE(b.model.pending(exc::kSysTick));
    b.wr(kIcsr, icsr::kPendSvClr | icsr::kPendStClr);
    EXPECT_FALSE(b.model.pending(exc::kPendSv));
    EXPECT_FALSE(b.model.pending(exc::kSysTick));
    b.wr(kIcsr, icsr::kNmiPendSet);
    EXPECT_TRUE(b.rd(kIcsr) & icsr::kNmiPendSet);
}

TEST(Scs, AircrNeedsItsKeyAndRequestsReset) {
    ScsBench b;
    EXPECT_EQ(b.rd(kAircr), 0xFA050000u);
    b.wr(kAircr, 0x00000500);  // no key
    EXPECT_EQ(b.model.prigroup(), 0u);
    b.wr(kAircr, 0x05FA0500);
    EXPECT_EQ(b.model.prigroup(), 5u);
    EXPECT_EQ(b.rd(kAircr), 0xFA050500u);
    EXPECT_EQ(b.resets, 0u);
    // SYSRESETREQ with the key. The reset callback only counts, so the bench keeps its state.
    b.wr(kAircr, 0x05FA0004);
    EXPECT_EQ(b.resets, 1u);
}

TEST(Scs, FaultStatusIsWriteOneToClear) {
    ScsBench b;
    const uint32_t addr = 0x30000000;
    b.model.raise_fault(fault::kPreciserr, {}, &addr);
    EXPECT_EQ(b.rd(kCfsr), cfsr::kPreciserr | cfsr::kBfarvalid);
    EXPECT_EQ(b.rd(kHfsr), hfsr::kForced);
    EXPECT_EQ(b.rd(kBfar), addr);
    b.wr(kCfsr, cfsr::kPreciserr);
    // Each status bit needs its own one written, so BFARVALID outlives the clearing of PRECISERR.
    EXPECT_EQ(b.rd(kCfsr), cfsr::kBfarvalid);
    b.wr(kHfsr, hfsr::kForced);
    EXPECT_EQ(b.rd(kHfsr), 0u);
}

TEST(Scs, ResetValuesAndWritableBits) {
    ScsBench b;
    EXPECT_EQ(b.rd(kCcr), ccr::kStkAlign);
    EXPECT_EQ(b.rd(kFpccr), fpccr::kAspen | fpccr::kLspen);
    EXPECT_EQ(b.rd(kCpacr), 0u);
    b.wr(kCpacr, 0xFFFFFFFF);
    EXPECT_EQ(b.rd(kCpacr), 0x00F00000u) << "only CP10 and CP11 exist";
    EXPECT_TRUE(b.scs.fpu_accessible(false));
    // Each coprocessor has a two-bit field; 01 in both admits privileged code only, where 11
    // admitted both.
    b.wr(kCpacr, 0x00500000);
    EXPECT_TRUE(b.scs.fpu_accessible(true));
    EXPECT_FALSE(b.scs.fpu_accessible(false));
    b.wr(kVtor, 0x20000432);
    EXPECT_EQ(b.rd(kVtor), 0x20000400u);
    b.wr(kCcr, 0xFFFFFFFF);
    EXPECT_EQ(b.rd(kCcr), ccr::kWritable);
    EXPECT_EQ(b.rd(kCpuid) >> 4 & 0xFFF, 0xC24u) << "a Cortex-M4";
    EXPECT_EQ(b.rd(0xE00), 0u) << "reserved space reads as zero";
}

TEST(SysTick, CountsDownReloadsAndPends) {
    ScsBench b;
    b.wr(kSystRvr, 99);
    b.wr(kSystCvr, 1234);  // any write clears the count
    EXPECT_EQ(b.rd(kSystCvr), 0u);
    b.wr(kSystCsr, SysTick::kCsrEnable | SysTick::kCsrTickInt | SysTick::kCsrClkSource);
    // The first tick loads 99, so at time t the count is 100 - t up to t = 100, and the next load
    // comes at 101.
    b.advance(1);
    EXPECT_EQ(b.rd(kSystCvr), 99u) << "a zero count reloads at the first tick";
    b.advance(50);
    EXPECT_EQ(b.rd(kSystCvr), 50u);
    EXPECT_FALSE(b.model.pending(exc::kSysTick));
    b.advance(100);
    EXPECT_EQ(b.rd(kSystCvr), 0u);
    EXPECT_TRUE(b.model.pending(exc::kSysTick));
    EXPECT_TRUE(b.rd(kSystCsr) & SysTick::kCsrCountFlag);
    EXPECT_FALSE(b.rd(kSystCsr) & SysTick::kCsrCountFlag) << "reading CSR clears COUNTFLAG";
    b.advance(101);
    EXPECT_EQ(b.rd(kSystCvr), 99u);
    // Nothing takes the exception here, so it is cleared by hand to let the wrap at 200 show as a
    // new one.
    b.model.set_pending(exc::kSysTick, false);
    b.advance(200);
    EXPECT_TRUE(b.model.pending(exc::kSysTick)) << "every 100 cycles";
    // Stopped: the count holds.
    b.wr(kSystCsr, 0);
    const uint32_t held = b.rd(kSystCvr);
    b.advance(10'000);
    EXPECT_EQ(b.rd(kSystCvr), held);
    EXPECT_EQ(b.rd(kSystCalib), SysTick::kCalib);
    EXPECT_EQ(b.rd(kSystCsr), SysTick::kCsrClkSource | SysTick::kCsrCountFlag) << "the wrap at 200 was not read yet";
    EXPECT_EQ(b.rd(kSystCsr), SysTick::kCsrClkSource) << "the processor clock is the only source";
}

TEST(SysTick, AReloadWriteKeepsTheCountAndAZeroReloadStopsItAtTheWrap) {
    ScsBench b;
    b.wr(kSystRvr, 99);
    b.wr(kSystCsr, SysTick::kCsrEnable | SysTick::kCsrTickInt);
    // Loads fall at 1, 101 and 201, so at 231 the count is 99 - 30 = 69.
    b.advance(1 + 100 + 100 + 30);  // two wraps, then 30 cycles into the third period
    EXPECT_EQ(b.rd(kSystCvr), 69u);
    b.model.set_pending(exc::kSysTick, false);
    (void)b.rd(kSystCsr);  // COUNTFLAG cleared
    b.wr(kSystRvr, 0);
    EXPECT_EQ(b.rd(kSystCvr), 69u) << "writing the reload value leaves the count";
    b.advance(b.now + 68);
    EXPECT_EQ(b.rd(kSystCvr), 1u);
    EXPECT_FALSE(b.model.pending(exc::kSysTick));
    b.advance(b.now + 1);
    EXPECT_EQ(b.rd(kSystCvr), 0u);
    EXPECT_TRUE(b.model.pending(exc::kSysTick)) << "the step from 1 to 0 still pends";
    EXPECT_TRUE(b.rd(kSystCsr) & SysTick::kCsrCountFlag);
    // Cleared again, so that the checks after the long wait would catch a second pend.
    b.model.set_pending(exc::kSysTick, false);
    b.advance(b.now + 1000);
    EXPECT_EQ(b.rd(kSystCvr), 0u) << "stopped by the zero reload";
    EXPECT_FALSE(b.model.pending(exc::kSysTick));
    EXPECT_FALSE(b.rd(kSystCsr) & SysTick::kCsrCountFlag);
    b.wr(kSystRvr, 9);
    b.advance(b.now + 1);
    EXPECT_EQ(b.rd(kSystCvr), 9u) << "a nonzero reload value loads at the next tick";
    b.advance(b.now + 9);
    EXPECT_TRUE(b.model.pending(exc::kSysTick));
}

TEST(SysTick, WithoutTickIntOnlyTheFlagIsSet) {
    ScsBench b;
    b.wr(kSystRvr, 9);
    b.wr(kSystCsr, SysTick::kCsrEnable);
    // A period of 10 cycles puts wraps at 10 and 20, both past by now.
    b.advance(25);
    EXPECT_FALSE(b.model.pending(exc::kSysTick));
    EXPECT_TRUE(b.rd(kSystCsr) & SysTick::kCsrCountFlag);
}

}  // namespace
}  // namespace brindle::test
