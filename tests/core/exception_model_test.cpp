// The exception model's decisions, without an emulator: priorities with PRIGROUP, masking,
// preemption and nesting, tail-chaining order, and where faults and supervisor calls go.
#include <gtest/gtest.h>

#include "sim/cpu/exception_model.h"

namespace brindle::test {
namespace {

using namespace sim;

// Each test builds its own model, so no pending, active or status bits carry over. The 3 is the
// number of implemented priority bits, which sit at the top of the 8-bit field and make the usable
// priorities 0x00, 0x20 and so on up to 0xE0.
ExceptionModel chip() { return ExceptionModel(139, 3); }
// The model numbers exceptions as the core does, with interrupts after the system exceptions,
// while enable_line and set_line_level take the bare line number. Mixing the two would address a
// different exception.
constexpr unsigned irq(unsigned line) { return exc::kFirstIrq + line; }

TEST(ExceptionModel, PriorityFieldsKeepOnlyTheImplementedBits) {
    auto m = chip();
    // The low five bits are dropped: 0xFF is kept as 0xE0.
    m.set_priority_field(irq(0), 0xFF);
    EXPECT_EQ(m.priority_field(irq(0)), 0xE0);
    m.set_priority_field(exc::kHardFault, 0x20);  // fixed priority: not configurable
    EXPECT_EQ(m.group_priority(exc::kHardFault), -1);
    EXPECT_EQ(m.group_priority(exc::kNmi), -2);
}

// With 3 implemented bits, PRIGROUP 0-4 keep all three in the group; 5 leaves two group bits and
// one subpriority bit, 6 one and two, 7 none (every exception is one group).
struct Grouping {
    // PRIGROUP n puts bits 7 to n+1 of a priority field in the group and the rest in the
    // subpriority.
    uint32_t prigroup;
    uint8_t a, b;           // priority fields of interrupt 0 (a) and interrupt 1 (b)
    bool b_preempts_a;      // b pending while a's handler runs
    unsigned first_of_two;  // both pending in thread mode: which is taken first
};
class PrigroupTest : public ::testing::TestWithParam<Grouping> {};

// Checks both uses of a priority field: the whole field orders two pending interrupts, but only
// its group part lets one interrupt the other's handler. With PRIGROUP 5 the group mask is 0xC0,
// so 0x60 and 0x40 both fall in group 0x40: interrupt 1 is taken first, yet cannot preempt. With
// 0x80 against 0x40 the groups differ and it can.
TEST_P(PrigroupTest, GroupDecidesPreemptionSubpriorityDecidesOrder) {
    const Grouping g = GetParam();
    auto m = chip();
    m.set_prigroup(g.prigroup);
    m.enable_line(0, true);
    m.enable_line(1, true);
    m.set_priority_field(irq(0), g.a);
    m.set_priority_field(irq(1), g.b);
    m.set_pending(irq(0));
    m.set_pending(irq(1));
    EXPECT_EQ(m.to_take({}), g.first_of_two);
    // Withdraws both requests, so that the second half has only interrupt 1 pending against a
    // running handler.
    m.set_pending(irq(0), false);
    m.set_pending(irq(1), false);

    m.activate(irq(0));
    m.set_pending(irq(1));
    // to_take returns 0 when nothing may be taken; 0 is not the number of an exception.
    EXPECT_EQ(m.to_take({}), g.b_preempts_a ? irq(1) : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrigroupTest,
                         ::testing::Values(Grouping{0, 0x40, 0x20, true, irq(1)}, Grouping{4, 0x40, 0x20, true, irq(1)},
                                           // 0x40 and 0x60 share group 0x40 under PRIGROUP 5
                                           Grouping{5, 0x60, 0x40, false, irq(1)},
                                           Grouping{5, 0x40, 0x60, false, irq(0)},
                                           Grouping{5, 0x80, 0x40, true, irq(1)},
                                           Grouping{6, 0xA0, 0x80, false, irq(1)},
                                           Grouping{7, 0xE0, 0x00, false, irq(1)},
                                           // equal priority: the lower exception number first
                                           Grouping{0, 0x20, 0x20, false, irq(0)}));

// An exception is taken only if its priority number is strictly lower than the execution priority.
// PRIMASK brings that to 0 and FAULTMASK to -1, so the interrupt at 0x40 is held by both, while
// HardFault at -1 passes PRIMASK and NMI at -2 passes both.
TEST(ExceptionModel, MasksRaiseTheExecutionPriority) {
    auto m = chip();
    m.enable_line(3, true);
    m.set_priority_field(irq(3), 0x40);
    m.set_pending(irq(3));
    EXPECT_EQ(m.to_take({}), irq(3));
    EXPECT_EQ(m.to_take({.primask = true}), 0u);
    EXPECT_EQ(m.to_take({.faultmask = true}), 0u);
    EXPECT_EQ(m.to_take({.basepri = 0x40}), 0u) << "BASEPRI masks its own priority";
    // 0x40 is lower than 0x60, so the interrupt is still taken.
    EXPECT_EQ(m.to_take({.basepri = 0x60}), irq(3));
    EXPECT_EQ(m.to_take({.basepri = 0x5F}), 0u) << "only implemented bits of BASEPRI count: 0x5F acts as 0x40";
    EXPECT_EQ(m.execution_priority({.primask = true}), 0);
    // NMI is masked by nothing; HardFault only by FAULTMASK.
    m.set_pending(exc::kNmi);
    EXPECT_EQ(m.to_take({.faultmask = true}), exc::kNmi);
    // NMI outranks HardFault and would be the answer below if it stayed pending.
    m.set_pending(exc::kNmi, false);
    m.set_pending(exc::kHardFault);
    EXPECT_EQ(m.to_take({.primask = true}), exc::kHardFault);
    EXPECT_EQ(m.to_take({.faultmask = true}), 0u);
}

TEST(ExceptionModel, DisabledLinesAndFaultsArePendingButNotTaken) {
    auto m = chip();
    m.set_pending(irq(7));
    // isr_pending counts an interrupt whose line is disabled, while highest_pending passes over
    // it.
    EXPECT_TRUE(m.isr_pending());
    EXPECT_EQ(m.highest_pending(), 0u);
    m.set_pending(exc::kUsageFault);  // software pended, but not enabled in SHCSR
    EXPECT_EQ(m.to_take({}), 0u);
    // The write covers the whole register, so the pended bit goes in with the enable; a 0 there
    // would withdraw the request in ARMv7-M.
    m.write_shcsr(shcsr::kUsgFaultEna | shcsr::kUsgFaultPended);
    EXPECT_EQ(m.to_take({}), exc::kUsageFault);
}

TEST(ExceptionModel, NestingAndReturnToBase) {
    auto m = chip();
    for (unsigned l : {0u, 1u}) m.enable_line(l, true);
    m.set_priority_field(irq(0), 0x80);
    m.set_priority_field(irq(1), 0x20);
    m.activate(irq(0));
    // True while the handler being left is the only active exception, so that its return leads to
    // thread mode.
    EXPECT_TRUE(m.ret_to_base());
    m.set_pending(irq(1));
    ASSERT_EQ(m.to_take({}), irq(1));
    m.activate(irq(1));
    EXPECT_FALSE(m.ret_to_base());
    EXPECT_EQ(m.active_priority(), 0x20);
    // deactivate reports whether the exception was active. Once interrupt 1 is gone, the active
    // priority falls back from 0x20 to the 0x80 of interrupt 0, which is still running.
    EXPECT_TRUE(m.deactivate(irq(1)));
    EXPECT_EQ(m.active_priority(), 0x80);
    EXPECT_FALSE(m.deactivate(irq(1))) << "returning from an exception that is not active";
}

TEST(ExceptionModel, LevelLineStillHighPendsAgainOnReturn) {
    auto m = chip();
    m.enable_line(19, true);
    // Raising the line is enough to pend the interrupt; no set_pending call is made.
    m.set_line_level(19, true);
    ASSERT_TRUE(m.pending(irq(19)));
    m.activate(irq(19));
    m.set_line_level(19, true);  // still high: no new edge while active
    EXPECT_FALSE(m.pending(irq(19)));
    // The level is looked at again on return, so a device that still holds its line high gets its
    // handler run once more.
    m.deactivate(irq(19));
    EXPECT_TRUE(m.pending(irq(19)));
}

struct FaultCase {
    const char* what;
    FaultCause cause;
    // Written before the fault is raised; it decides which configurable faults have their own
    // handler.
    uint32_t shcsr;
    Masks masks;
    unsigned active;  // exception running when the fault happens (0: thread)
    unsigned expect;  // 0: lockup
    // Compared with the whole of HFSR, so an unexpected extra bit fails the case too.
    uint32_t hfsr;
};
class FaultRoutingTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultRoutingTest, GoesWhereTheArchitectureSends) {
    const FaultCase c = GetParam();
    auto m = chip();
    m.write_shcsr(c.shcsr);
    // 0 stands for thread mode, where there is no exception to activate.
    if (c.active) m.activate(c.active);
    const FaultDecision d = m.raise_fault(c.cause, c.masks);
    EXPECT_EQ(d.exception, c.expect) << c.what;
    EXPECT_EQ(m.status().hfsr, c.hfsr) << c.what;
    // A cause that is a HardFault from the start, such as the vector table read error, is reported
    // in HFSR alone. The other causes must leave their CFSR bit set even when they escalate or
    // lock up.
    if (c.cause.exception != exc::kHardFault) {
        EXPECT_EQ(m.status().cfsr & c.cause.cfsr_bit, c.cause.cfsr_bit) << c.what;
    }
}

// A fault goes to its own handler if that is enabled and can preempt, else to HardFault, else to
// lockup. With PRIMASK the execution priority is 0, which a usage fault at 0 cannot beat but
// HardFault at -1 can. In the HardFault or NMI handler, or under FAULTMASK, it is -1 or lower, so
// HardFault cannot be taken either.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultRoutingTest,
    ::testing::Values(
        FaultCase{"disabled usage fault escalates", fault::kUndefinstr, 0, {}, 0, exc::kHardFault, hfsr::kForced},
        FaultCase{
            "enabled usage fault is its own", fault::kUndefinstr, shcsr::kUsgFaultEna, {}, 0, exc::kUsageFault, 0},
        FaultCase{"enabled bus fault", fault::kPreciserr, shcsr::kBusFaultEna, {}, 0, exc::kBusFault, 0},
        FaultCase{"enabled but masked by PRIMASK escalates",
                  fault::kDivbyzero,
                  shcsr::kUsgFaultEna,
                  {.primask = true},
                  0,
                  exc::kHardFault,
                  hfsr::kForced},
        FaultCase{
            "fault in the hard fault handler locks up", fault::kPreciserr, 0, {}, exc::kHardFault, 0, hfsr::kForced},
        FaultCase{"fault in the NMI handler locks up",
                  fault::kUndefinstr,
                  shcsr::kUsgFaultEna,
                  {},
                  exc::kNmi,
                  0,
                  hfsr::kForced},
        FaultCase{"FAULTMASK set: lockup", fault::kInvstate, 0, {.faultmask = true}, 0, 0, hfsr::kForced},
        FaultCase{"vector table read error", fault::kVecttbl, 0, {}, 0, exc::kHardFault, hfsr::kVecttbl}));

TEST(ExceptionModel, FaultAddressRegistersAreSetWithTheirValidBits) {
    auto m = chip();
    const uint32_t addr = 0x40031000;
    m.raise_fault(fault::kPreciserr, {}, &addr);
    EXPECT_EQ(m.status().bfar, addr);
    EXPECT_EQ(m.status().cfsr, cfsr::kPreciserr | cfsr::kBfarvalid);
    // CFSR bits accumulate, so the bus fault's bits are still set here and only the new valid bit
    // is tested.
    m.raise_fault(fault::kDaccviol, {}, &addr);
    EXPECT_EQ(m.status().mmfar, addr);
    EXPECT_TRUE(m.status().cfsr & cfsr::kMmarvalid);
}

TEST(ExceptionModel, SupervisorCallThatCannotPreemptEscalates) {
    auto m = chip();
    EXPECT_EQ(m.raise_svc({}).exception, exc::kSvCall);
    EXPECT_EQ(m.status().hfsr, 0u);
    const FaultDecision d = m.raise_svc({.primask = true});
    EXPECT_EQ(d.exception, exc::kHardFault);
    EXPECT_TRUE(d.escalated);
    EXPECT_EQ(m.status().hfsr, hfsr::kForced);
    // From a handler of the same priority (SVCall's reset priority is 0, like every interrupt).
    auto n = chip();
    // A fresh interrupt has priority 0, and SVCall at 0 is not strictly higher, so the call
    // escalates.
    n.activate(irq(0));
    EXPECT_EQ(n.raise_svc({}).exception, exc::kHardFault);
}

TEST(ExceptionModel, ShcsrShowsActiveAndPendingSystemHandlers) {
    auto m = chip();
    m.activate(exc::kSvCall);
    m.set_pending(exc::kBusFault);
    // Writes back what was read plus the new enable, so the active and pended bits survive a write
    // that covers the whole register.
    m.write_shcsr(m.shcsr() | shcsr::kMemFaultEna);
    EXPECT_EQ(m.shcsr(), shcsr::kSvCallAct | shcsr::kBusFaultPended | shcsr::kMemFaultEna);
}

TEST(FaultStatusWords, NameEverySetBit) {
    EXPECT_EQ(describe_bits(cfsr_bits(), 0), "none");
    // Only the names are searched for, which leaves the wording around them free to change.
    const std::string s = describe_bits(cfsr_bits(), cfsr::kPreciserr | cfsr::kBfarvalid);
    EXPECT_NE(s.find("PRECISERR"), std::string::npos);
    EXPECT_NE(s.find("BFARVALID"), std::string::npos);
    EXPECT_EQ(s.find("IBUSERR"), std::string::npos);
    EXPECT_NE(describe_bits(hfsr_bits(), hfsr::kForced).find("FORCED"), std::string::npos);
}

}  // namespace
}  // namespace brindle::test
