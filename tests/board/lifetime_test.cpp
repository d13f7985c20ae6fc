// Handles on an emulator's hooks and on a board's probes: whichever of a handle and its engine ends
// first, nothing reaches freed memory, and what a removed hook called is freed with it. Freed memory
// is overwritten while these run (glibc's perturbation), so a use after free reads garbage and
// fails here every time instead of now and then.
#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <optional>

#include "sim/board.h"
#include "sim/cpu/core.h"
#include "sim/periph/memory_map.h"

namespace brindle::test {
namespace {

// Overwrites every block glibc frees (and hands out) for as long as it lives.
class PerturbedAllocator {
public:
    PerturbedAllocator() { mallopt(M_PERTURB, 0xA5); }
    ~PerturbedAllocator() { mallopt(M_PERTURB, 0); }
};

// Four `adds r0, #1` at address 0 of a bare core.
std::unique_ptr<sim::Core> core_with_four_adds() {
    auto core = std::make_unique<sim::Core>();
    core->map(0, 0x1000, UC_PROT_ALL);
    const uint16_t code[] = {0x3001, 0x3001, 0x3001, 0x3001};
    core->write(0, code, sizeof code);
    return core;
}

TEST(HookLifetime, HandlesThatOutliveTheirCoreOrBoardDoNothing) {
    PerturbedAllocator perturbed;
    {
        auto core = core_with_four_adds();
        sim::Core::Hook code = core->add_code_hook(0, 7, [](uint32_t, uint32_t) {});
        sim::Core::Hook mem = core->add_mem_write_hook(0, 0xFFF, [](uint32_t, unsigned, uint32_t) {});
        core.reset();
        EXPECT_FALSE(code) << "the handle still names an engine that is gone";
    }  // the handles end after the engine
    {
        auto board = std::make_unique<sim::Board>(BRINDLE_ELF);
        sim::Core::Hook hook = board->add_block_hook([](uint32_t, uint32_t) {});
        sim::Probes::Probe probe = board->add_probe(sim::Probes::Access::Write, sim::map::kRamBase,
                                                    sim::map::kRamBase + 3, [](uint32_t, unsigned, uint32_t) {});
        board->add_breakpoint(board->image().address_of("main"));
        ASSERT_TRUE(board->run_to("main", 200000));
        board.reset();
        EXPECT_FALSE(probe);
    }
}

TEST(HookLifetime, RemovingAHookFreesWhatItCalls) {
    // A debugger inserts and removes breakpoints, and steps over calls, for as long as a session
    // lasts: each hook's callable has to go with it.
    auto core = core_with_four_adds();
    auto state = std::make_shared<int>(0);
    std::weak_ptr<int> seen = state;
    for (int i = 0; i < 3; ++i) {
        sim::Core::Hook h = core->add_code_hook(0, 1, [state](uint32_t, uint32_t) { ++*state; });
        core->set_reg(UC_ARM_REG_R0, 0);
        core->start(0, 4);
    }
    EXPECT_EQ(*state, 3) << "each hook ran once";
    state.reset();
    EXPECT_TRUE(seen.expired()) << "the removed hooks' callables are still held";
}

TEST(HookLifetime, AHookMayRemoveItselfWhileItRuns) {
    PerturbedAllocator perturbed;
    auto core = core_with_four_adds();
    int calls = 0;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> seen = token;
    std::optional<sim::Core::Hook> hook;
    hook = core->add_code_hook(0, 7, [&hook, &calls, token](uint32_t, uint32_t) {
        hook.reset();  // removes this very hook, from inside it
        ++calls;
        ++*token;  // what it captured is still there until the run ends
    });
    token.reset();
    core->set_reg(UC_ARM_REG_R0, 0);
    ASSERT_EQ(core->start(0, 4), UC_ERR_OK);
    EXPECT_EQ(core->reg(UC_ARM_REG_R0), 4u) << "the code ran on";
    EXPECT_EQ(calls, 1) << "a removed hook is not called again, even in the same run";
    EXPECT_TRUE(seen.expired()) << "freed once the run ended";
}

}  // namespace
}  // namespace brindle::test
