#include "sim/cpu/unprivileged_thread.h"

#include "sim/cpu/armv7m.h"
#include "sim/cpu/thumb_access.h"
#include "sim/periph/memory_map.h"

namespace brindle::sim {

bool UnprivilegedThread::now() const { return !exceptions_.privileged(); }

void UnprivilegedThread::before_control_write(uint32_t addr) {
    // Only privileged thread code changes its own privilege (handler mode's write of nPRIV is for
    // the thread it returns to; unprivileged code's write is ignored).
    if (exceptions_.current() || now()) return;
    uint16_t hw1 = 0;
    core_.read(addr, &hw1, 2);
    close(core_.reg(kCoreRegs[hw1 & 0xF]) & armv7m::control::kNPriv);
}

bool UnprivilegedThread::lets_through(uint32_t addr, unsigned, bool write) const {
    // At any width: the register itself ignores all but a word.
    return closed_ && write && addr == map::kScsBase + scs::kStir &&
           (exceptions_.scs().ccr() & scs::ccr::kUserSetMPend);
}

std::optional<UnprivilegedThread::MaskRead> UnprivilegedThread::before_mask_read(uint32_t addr) const {
    if (!now()) return std::nullopt;
    uint16_t hw[2] = {};
    core_.read(addr, hw, 4);
    const Masks m = exceptions_.masks();
    const unsigned sysm = hw[1] & 0xFF;
    const uint32_t value = sysm == thumb::kSysmPrimask     ? uint32_t{m.primask}
                           : sysm == thumb::kSysmFaultmask ? uint32_t{m.faultmask}
                                                           : uint32_t{m.basepri};
    return MaskRead{kCoreRegs[thumb::mrs_destination(hw[1])], value};
}

void UnprivilegedThread::close(bool closed) {
    if (closed == closed_) return;
    for (uint32_t page : pages_) core_.protect(page, 0x1000, closed ? UC_PROT_NONE : UC_PROT_READ | UC_PROT_WRITE);
    closed_ = closed;
}

}  // namespace brindle::sim
