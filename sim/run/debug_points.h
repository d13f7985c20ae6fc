#pragma once
// What a debugger sets on the running image: breakpoints (a code hook on one instruction) and
// watchpoints (probes on the data). Either only reports a hit; the board decides how the run
// stops. New hooks apply to code translated after them, so each change drops translated code.
// A watchpoint is a handle that removes exactly its own probes when it goes, so two watches of
// the same range (a debugger's and a test's, or two of a debugger's) are independent.
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "sim/cpu/core.h"
#include "sim/probe/probes.h"

namespace brindle::sim {

class DebugPoints {
public:
    struct WatchHit {
        uint32_t addr = 0;
        uint32_t value = 0;
        bool write = false;
    };
    struct Owner {
        std::function<void()> flush;                    // drops translated code
        std::function<void(uint32_t addr)> breakpoint;  // the instruction at addr is about to run
        std::function<void()> watchpoint;               // an access hit a watched range (last_hit())
    };
    DebugPoints(Core& core, Probes& probes, Owner owner) : core_(core), probes_(probes), owner_(std::move(owner)) {}

    void add_breakpoint(uint32_t addr);
    void remove_breakpoint(uint32_t addr);
    bool breakpoint_at(uint32_t addr) const { return breakpoints_.count(addr) != 0; }
    bool any_breakpoint() const { return !breakpoints_.empty(); }

    // A watch in place until the handle goes (or is reassigned).
    class Watch {
    public:
        Watch() = default;
        explicit operator bool() const { return static_cast<bool>(write_) || static_cast<bool>(read_); }

    private:
        friend class DebugPoints;
        Probes::Probe write_, read_;
    };
    // A watch of len bytes from addr (0 counts as 1) on writes, reads or both.
    [[nodiscard]] Watch add_watchpoint(uint32_t addr, uint32_t len, bool on_write, bool on_read);
    std::optional<WatchHit> last_hit() const { return hit_; }

private:
    Core& core_;
    Probes& probes_;
    Owner owner_;
    std::unordered_map<uint32_t, Core::Hook> breakpoints_;
    std::optional<WatchHit> hit_;
};

}  // namespace brindle::sim
