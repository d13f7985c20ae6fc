// Regions of the address space at their edges: the checks of the debugger's memory packets, the
// image loader and the board's own code lookups all rest on these, with ranges that come from
// outside (a debugger's address and length) and may run past 4 GiB.
#include <gtest/gtest.h>

#include "sim/periph/memory_map.h"

namespace {

using brindle::sim::map::kFlash;
using brindle::sim::map::kRam;
using brindle::sim::map::Region;

struct Case {
    uint32_t addr;
    uint64_t len;
    bool contains, overlaps;
};

TEST(MemoryMap, RangesAgainstRamAtItsEdges) {
    const uint32_t base = kRam.base, end = kRam.end();
    const Case cases[] = {
        {base, 4, true, true},
        {base - 4, 4, false, false},    // just below
        {base - 2, 4, false, true},     // straddles the start
        {end - 4, 4, true, true},       // the last word
        {end - 2, 4, false, true},      // straddles the end
        {end, 0, true, false},          // an empty range at the end
        {end, 4, false, false},         // just past
        {base, kRam.size, true, true},  // all of it
        {base, kRam.size + 1ull, false, true},
        {0xFFFFFFF0u, 0x20000020ull, false, false},  // runs past 4 GiB: no wrap back into RAM
        {base + 8, 0xFFFFFFFFull, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.addr << " + 0x" << c.len);
        EXPECT_EQ(kRam.contains(c.addr, c.len), c.contains);
        EXPECT_EQ(kRam.overlaps(c.addr, c.len), c.overlaps);
    }
}

TEST(MemoryMap, SingleAddressesAndTheLastAddress) {
    EXPECT_TRUE(kRam.contains(kRam.last()));
    EXPECT_FALSE(kRam.contains(kRam.end()));
    EXPECT_FALSE(kRam.contains(kRam.base - 1));
    EXPECT_TRUE(kFlash.contains(0));  // flash starts at address 0: nothing below it to wrap to
    EXPECT_FALSE(kFlash.contains(0xFFFFFFFFu));
    constexpr Region top{0xFFFFF000u, 0xFFF};  // the highest block a Region can hold
    EXPECT_TRUE(top.contains(0xFFFFFFFEu));
    EXPECT_FALSE(top.contains(0xFFFFFFF0u, 0x20));
}

}  // namespace
