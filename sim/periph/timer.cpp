/*
 * Models a timer whose half A can time input edges while counting up; capture in other modes is
 * ignored. Nothing ticks: the count is worked out from board time when it is read or captured,
 * relative to the moment half A was started. A matching edge latches the count in TAR and raises a
 * status bit, and update_irq() derives the interrupt line from status and mask.
 */
#include "sim/periph/timer.h"

#include <array>

namespace brindle::sim {

std::span<const RegisterRow<Timer>> Timer::registers() {
    // Reads of the status and interrupt-clear registers see no stored bits a write could set:
    // status is raised by events only and cleared through the clear register.
    static constexpr std::array<RegisterRow<Timer>, 12> kTable{{
        {kCfg, "CFG", 0, 0x7},
        {kTamr, "TAMR", 0, 0xFFF},
        {kTbmr, "TBMR", 0, 0xFFF},
        {kCtl, "CTL", 0, 0xFFFF, nullptr, &Timer::wrote_ctl},
        {kImr, "IMR", 0, 0xFFFFFFFF, nullptr, &Timer::wrote_imr},
        {kRis, "RIS", 0, 0},
        {kMis, "MIS", 0, 0, &Timer::read_mis},
        {kIcr, "ICR", 0, 0, nullptr, &Timer::wrote_icr},
        {kTailr, "TAILR", 0xFFFFFFFF, 0xFFFFFFFF},
        {kTar, "TAR", 0, 0},
        {kTbr, "TBR", 0, 0},
        {kTav, "TAV", 0, 0, &Timer::read_tav},
    }};
    return kTable;
}

Timer::Timer(PeripheralOwner& board, unsigned irq_line_a)
    : board_(&board), irq_line_a_(irq_line_a), regs_(registers()) {}

void Timer::reset() {
    regs_.reset();
    start_a_ = 0;
    captures_ = 0;
}

bool Timer::capturing_a() const {
    using namespace chip::timer;
    const uint32_t tamr = regs_.get(kTamr);
    const bool split = regs_.get(kCfg) == kConfigSplit;
    // The capture mode is compared whole because it spans several bits, and another mode may share
    // one of them.
    const bool capture_mode = (tamr & kModeCapture) == kModeCapture;
    const bool edge_time = tamr & kModeEdgeTime;
    const bool count_up = tamr & kModeCountUp;
    return split && capture_mode && edge_time && count_up && (regs_.get(kCtl) & kCtlTaen);
}

uint32_t Timer::reg(uint32_t offset) const { return regs_.read(*this, offset); }
void Timer::set_reg(uint32_t offset, uint32_t value) { regs_.write(*this, offset, value); }

uint32_t Timer::read_mis() const { return regs_.get(kRis) & regs_.get(kImr); }
uint32_t Timer::read_tav() const { return (regs_.get(kCtl) & kCtlTaen) ? count_at(board_->now()) : 0; }

// Starting half A resets its count: it counts up from 0 from this tick on.
void Timer::wrote_ctl(uint32_t written, uint32_t before) {
    // Only a change from stopped to running restarts the count, so rewriting CTL while half A
    // runs, as the ROM's edge service may do, keeps it.
    if ((written & kCtlTaen) && !(before & kCtlTaen)) start_a_ = board_->now();
}
void Timer::wrote_imr(uint32_t, uint32_t) { update_irq(); }
// Write one to clear: each set bit clears that status bit.
void Timer::wrote_icr(uint32_t written, uint32_t) {
    // RIS ignores firmware writes, so the status is changed through set(), which bypasses the
    // write mask.
    regs_.set(kRis, regs_.get(kRis) & ~written);
    update_irq();
}

uint32_t Timer::read(uint32_t offset, unsigned) { return reg(offset); }
void Timer::write(uint32_t offset, unsigned, uint32_t value) { set_reg(offset, value); }

// The edge's own cycle is passed in and used for the count, rather than the board's current time.
void Timer::capture_input_a(uint64_t cycle, bool rising) {
    if (!capturing_a()) return;
    using namespace chip::timer;
    const uint32_t edge = kCtlTaevent.get(regs_.get(kCtl));
    const bool match = edge == kEdgeBoth || (edge == kEdgeRising && rising) || (edge == kEdgeFalling && !rising);
    if (!match) return;
    // The count and status are stored before the line is updated, so they are in place when it
    // rises. A further edge before the status is cleared overwrites TAR.
    regs_.set(kTar, count_at(cycle));
    regs_.set(kRis, regs_.get(kRis) | kCaptureEventA);
    ++captures_;
    update_irq();
}

// Called after each change of status or mask, so clearing either one drops the line. Half B's bits
// are masked out and cannot raise half A's line.
void Timer::update_irq() {
    board_->set_irq_line(irq_line_a_, (regs_.get(kRis) & regs_.get(kImr) & kHalfAInterrupts) != 0);
}

}  // namespace brindle::sim
