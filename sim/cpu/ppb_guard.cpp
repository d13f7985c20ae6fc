#include "sim/cpu/ppb_guard.h"

#include "sim/cpu/armv7m.h"
#include "sim/periph/memory_map.h"

namespace brindle::sim {

bool PpbGuard::unprivileged() const {
    return !exceptions_.current() && (core_.reg(UC_ARM_REG_CONTROL) & armv7m::control::kNPriv);
}

void PpbGuard::before_control_write(uint32_t addr) {
    // Only privileged thread code changes its own privilege (handler mode's write of nPRIV is for
    // the thread it returns to; unprivileged code's write is ignored).
    if (exceptions_.current() || unprivileged()) return;
    uint16_t hw1 = 0;
    core_.read(addr, &hw1, 2);
    close(core_.reg(kCoreRegs[hw1 & 0xF]) & armv7m::control::kNPriv);
}

bool PpbGuard::lets_through(uint32_t addr, unsigned, bool write) const {
    // At any width: the register itself ignores all but a word.
    return closed_ && write && addr == map::kScsBase + scs::kStir &&
           (exceptions_.scs().ccr() & scs::ccr::kUserSetMPend);
}

void PpbGuard::close(bool closed) {
    if (closed == closed_) return;
    for (uint32_t page : pages_) core_.protect(page, 0x1000, closed ? UC_PROT_NONE : UC_PROT_READ | UC_PROT_WRITE);
    closed_ = closed;
}

}  // namespace brindle::sim
