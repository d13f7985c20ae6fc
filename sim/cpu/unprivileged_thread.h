#pragma once
// Unprivileged thread mode (IPSR 0, CONTROL.nPRIV set) as the architecture has it, where the
// emulator does otherwise.
//
// The private peripheral bus (the system control space, the debug blocks): unprivileged code
// reaches only the software trigger interrupt register, and that only with CCR.USERSETMPEND set;
// any other access is a precise BusFault. While the core runs unprivileged thread code, the
// board's pages of that bus are closed in the emulator, so such an access fails before it happens
// (the load's register keeps its value, the store changes nothing) and is taken as the bus fault
// of any address nothing answers; the one access allowed is let through as it fails. The core's
// privilege changes on exception entry and return, and by an MSR to CONTROL in privileged thread
// mode, which the board hooks.
//
// MRS of PRIMASK, BASEPRI, BASEPRI_MAX and FAULTMASK: unprivileged code may read them (only its
// writes are ignored), where the emulator gives zero. The board hooks these MRS instructions; in
// unprivileged thread mode the register is given the mask's value once the instruction has run.
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/cpu/core.h"
#include "sim/cpu/exception_unit.h"

namespace brindle::sim {

class UnprivilegedThread {
public:
    // pages: the 4 KiB pages of the private peripheral bus the board serves.
    UnprivilegedThread(Core& core, const ExceptionUnit& exceptions, std::vector<uint32_t> pages)
        : core_(core), exceptions_(exceptions), pages_(std::move(pages)) {}

    bool now() const;
    // After anything that may have changed the core's privilege (an exception entered or
    // returned from, a reset, a debugger's or test's register write).
    void sync() { close(now()); }
    // The MSR at addr, which writes CONTROL, is about to run: the pages as its write leaves them.
    void before_control_write(uint32_t addr);
    // An access the closed pages refused that unprivileged code may make after all.
    bool lets_through(uint32_t addr, unsigned width, bool write) const;
    bool closed() const { return closed_; }
    // Out of reset: privileged, open.
    void reset() { close(false); }

    // The MRS at addr, which reads a mask register, is about to run: in unprivileged thread mode,
    // the register it writes and the value it must get.
    struct MaskRead {
        int reg;
        uint32_t value;
    };
    std::optional<MaskRead> before_mask_read(uint32_t addr) const;

private:
    void close(bool closed);
    Core& core_;
    const ExceptionUnit& exceptions_;
    std::vector<uint32_t> pages_;
    bool closed_ = false;
};

}  // namespace brindle::sim
