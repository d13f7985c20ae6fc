#pragma once
// What unprivileged code may reach of the private peripheral bus (the system control space, the
// debug blocks): only the software trigger interrupt register, and that only with
// CCR.USERSETMPEND set. Any other unprivileged access is a precise BusFault. While the core runs
// unprivileged thread code, the board's pages of that bus are closed in the emulator, so such an
// access fails before it happens (the load's register keeps its value, the store changes nothing)
// and is taken as the bus fault of any address nothing answers; the one access allowed is let
// through as it fails. The core's privilege changes on exception entry and return, and by an MSR
// to CONTROL in privileged thread mode, which the board hooks.
#include <cstdint>
#include <vector>

#include "sim/cpu/core.h"
#include "sim/cpu/exception_unit.h"

namespace brindle::sim {

class PpbGuard {
public:
    // pages: the 4 KiB pages of the bus the board serves.
    PpbGuard(Core& core, const ExceptionUnit& exceptions, std::vector<uint32_t> pages)
        : core_(core), exceptions_(exceptions), pages_(std::move(pages)) {}

    // Unprivileged thread mode: IPSR 0 and CONTROL.nPRIV set.
    bool unprivileged() const;
    // After anything that may have changed the core's privilege (an exception entered or
    // returned from, a run about to start, a debugger's register write).
    void sync() { close(unprivileged()); }
    // The MSR at addr, which writes CONTROL, is about to run: the pages as its write leaves them.
    void before_control_write(uint32_t addr);
    // An access the closed pages refused that unprivileged code may make after all.
    bool lets_through(uint32_t addr, unsigned width, bool write) const;
    bool closed() const { return closed_; }
    // Out of reset: privileged, open.
    void reset() { close(false); }

private:
    void close(bool closed);
    Core& core_;
    const ExceptionUnit& exceptions_;
    std::vector<uint32_t> pages_;
    bool closed_ = false;
};

}  // namespace brindle::sim
