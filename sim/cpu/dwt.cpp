#include "sim/cpu/dwt.h"

namespace brindle::sim {

uint32_t Dwt::cyccnt() const {
    if (!counting()) return count_;
    return count_ + static_cast<uint32_t>(board_->now() - since_);
}

void Dwt::settle() {
    count_ = cyccnt();
    since_ = board_->now();
}

void Dwt::write_demcr(uint32_t value) {
    settle();
    demcr_ = value & kDemcrWritable;
}

uint32_t Dwt::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kCtrl: return ctrl_;
        case kCyccnt: return cyccnt();
        case kCpicnt:
        case kExccnt:
        case kSleepcnt:
        case kLsucnt:
        case kFoldcnt: return 0;
        case kPcsr: return 0xFFFFFFFF;  // PC sampling is not implemented: reads as "no sample"
        default: break;
    }
    if (offset >= kCompBase && offset < kCompBase + kComparators * kCompStride) return comp_[(offset - kCompBase) / 4];
    return 0;
}

void Dwt::write(uint32_t offset, unsigned, uint32_t value) {
    if (offset == kCtrl) {
        settle();
        ctrl_ = (ctrl_ & ~kCtrlWritable) | (value & kCtrlWritable);
    } else if (offset == kCyccnt) {
        count_ = value;
        since_ = board_->now();
    } else if (offset >= kCompBase && offset < kCompBase + kComparators * kCompStride) {
        comp_[(offset - kCompBase) / 4] = value;
    }
}

}  // namespace brindle::sim
