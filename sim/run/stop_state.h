#pragma once
// Why the current run has to end, as one value: the reasons raised since the run began (more
// than one may be), of which the run reports the first in priority order, and a halt request
// that another thread or a signal handler may make at any time.
#include <atomic>
#include <cstdint>
#include <optional>

namespace brindle::sim {

class StopState {
public:
    // In the order a run reports them.
    enum class Reason : uint8_t { CallReturned = 1, Breakpoint = 2, Watchpoint = 4 };

    void raise(Reason r) { reasons_ |= static_cast<uint8_t>(r); }
    bool has(Reason r) const { return reasons_ & static_cast<uint8_t>(r); }
    bool any() const { return reasons_ != 0; }
    std::optional<Reason> first() const {
        for (Reason r : {Reason::CallReturned, Reason::Breakpoint, Reason::Watchpoint})
            if (has(r)) return r;
        return std::nullopt;
    }
    void clear() { reasons_ = 0; }

    void request_halt() { halt_ = true; }
    bool halt_requested() const { return halt_; }
    bool take_halt() { return halt_.exchange(false); }

private:
    uint8_t reasons_ = 0;
    std::atomic<bool> halt_{false};
};

}  // namespace brindle::sim
