/*
 * Models the DWT's cycle counter, with its other registers as plain table rows, and places DEMCR
 * among the system control registers. The counter is not ticked: CYCCNT holds a stored count and
 * since_ the board time it was valid at, and the cycles in between are added when the count is
 * read. Whatever starts, stops or rewrites the counter must therefore bring both up to date
 * together.
 */
#include "sim/cpu/dwt.h"

#include <algorithm>
#include <array>

namespace brindle::sim {

std::span<const RegisterRow<Dwt>> Dwt::registers() {
    using Row = RegisterRow<Dwt>;
    // Must equal the number of rows written out below, since the comparator rows are filled in
    // from this index on.
    static constexpr std::size_t kFixed = 8;
    static constexpr auto kTable = [] {
        std::array<Row, kFixed + 3 * kComparators> t{{
            // Turning the counter on or off folds the cycles counted so far into the count.
            {kCtrl, "DWT_CTRL", kCtrlReset, kCtrlWritable, nullptr, &Dwt::wrote_ctrl},
            // Written (usually cleared) at any time; counts on from the value written.
            {kCyccnt, "DWT_CYCCNT", 0, 0xFFFFFFFF, &Dwt::read_cyccnt, &Dwt::wrote_cyccnt},
            // The profiling counters are not implemented: they stay 0.
            {kCpicnt, "DWT_CPICNT"},
            {kExccnt, "DWT_EXCCNT"},
            {kSleepcnt, "DWT_SLEEPCNT"},
            {kLsucnt, "DWT_LSUCNT"},
            {kFoldcnt, "DWT_FOLDCNT"},
            // PC sampling is not implemented: reads as "no sample".
            {kPcsr, "DWT_PCSR", 0xFFFFFFFF},
        }};
        constexpr const char* kNames[kComparators][3] = {{"DWT_COMP0", "DWT_MASK0", "DWT_FUNCTION0"},
                                                         {"DWT_COMP1", "DWT_MASK1", "DWT_FUNCTION1"},
                                                         {"DWT_COMP2", "DWT_MASK2", "DWT_FUNCTION2"},
                                                         {"DWT_COMP3", "DWT_MASK3", "DWT_FUNCTION3"}};
        constexpr uint32_t kWithin[3] = {kCompComp, kCompMask, kCompFunction};
        // Three rows for each comparator: DWT_FUNCTION2 (n = 2, k = 2) lands at index 8 + 6 + 2 =
        // 16.
        for (unsigned n = 0; n < kComparators; ++n)
            for (unsigned k = 0; k < 3; ++k)
                t[kFixed + 3 * n + k] = Row{kCompBase + kCompStride * n + kWithin[k], kNames[n][k], 0, 0xFFFFFFFF};
        return t;
    }();
    return kTable;
}

std::span<const RegisterRow<Dwt>> Dwt::scs_registers() {
    // Clearing TRCENA stops the counter as clearing CYCCNTENA does.
    static constexpr std::array<RegisterRow<Dwt>, 1> kTable{{
        {kDemcrOffset, "DEMCR", 0, kDemcrWritable, nullptr, &Dwt::wrote_demcr},
    }};
    return kTable;
}

// Only the board's address is kept, so the board must outlive this object.
Dwt::Dwt(const PeripheralOwner& board) : board_(&board), regs_(registers()), scs_regs_(scs_registers()) {}

void Dwt::reset() {
    regs_.reset();
    scs_regs_.reset();
    since_ = 0;
}

uint32_t Dwt::cyccnt() const {
    const uint32_t stored = regs_.get(kCyccnt);
    if (!counting()) return stored;
    // Wraps at 32 bits: a stored 0xFFFFFFF0 with 0x20 cycles elapsed reads as 0x10.
    return stored + static_cast<uint32_t>(board_->now() - since_);
}

// was_counting describes the stretch since since_, not the state that follows. since_ moves even
// when the counter was stopped, so that idle time is not counted once it starts again.
void Dwt::settle(bool was_counting) {
    if (was_counting) regs_.set(kCyccnt, regs_.get(kCyccnt) + static_cast<uint32_t>(board_->now() - since_));
    since_ = board_->now();
}

void Dwt::wrote_cyccnt(uint32_t, uint32_t) { since_ = board_->now(); }

void Dwt::write_demcr(uint32_t value) { scs_regs_.write(*this, kDemcrOffset, value); }

std::vector<RegisterInfo> ScsWithDemcr::register_list() const {
    std::vector<RegisterInfo> out = scs_->register_list();
    for (RegisterInfo& r : dwt_->scs_register_list()) out.push_back(std::move(r));
    // Merges DEMCR into offset order; being stable, the sort keeps the SCS's own entry first where
    // offsets are equal.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    return out;
}

uint32_t Dwt::read(uint32_t offset, unsigned) { return regs_.read(*this, offset); }
void Dwt::write(uint32_t offset, unsigned, uint32_t value) { regs_.write(*this, offset, value); }

}  // namespace brindle::sim
