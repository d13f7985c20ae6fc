#include "sim/run/idle_warp.h"

namespace brindle::sim {

uint64_t IdleWarp::skip_repeated(uint32_t addr, const BlockInfo& info, uint64_t iteration, bool dirty, uint64_t now,
                                 uint64_t slice_end) {
    static constexpr int kRegs[17] = {UC_ARM_REG_R0,   UC_ARM_REG_R1,     UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
                                      UC_ARM_REG_R5,   UC_ARM_REG_R6,     UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                                      UC_ARM_REG_R10,  UC_ARM_REG_R11,    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                      UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK};
    if (addr == not_idle_block_ || !info.pure) return 0;
    std::array<uint32_t, 17> regs{};
    core_.regs(kRegs, regs.data(), 17);
    if (!regs_valid_ || dirty || regs != regs_) {
        if (regs_valid_ && regs != regs_) not_idle_block_ = addr;
        regs_ = regs;
        regs_valid_ = !dirty;
        return 0;
    }
    return whole_iterations(iteration, now, slice_end);
}

uint64_t IdleWarp::whole_iterations(uint64_t n, uint64_t now, uint64_t slice_end) {
    // A fixed point: every further iteration until the next event is the same. Skip to the block
    // boundary at which the board would have stopped anyway, so nothing observable changes.
    if (slice_end <= now || n == 0) return 0;
    last_iterations_ = (slice_end - now + n - 1) / n;
    const uint64_t skipped = last_iterations_ * n;
    warped_ += skipped;
    return skipped;
}

}  // namespace brindle::sim
