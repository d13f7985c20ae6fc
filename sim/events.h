#pragma once
// The board's scheduler: callbacks due at a board time (cycle), run in time order, ties in the
// order they were scheduled, so runs are deterministic.
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

namespace brindle::sim {

class EventQueue {
public:
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

    void schedule(uint64_t cycle, std::function<void()> fn) { q_.push(Item{cycle, seq_++, std::move(fn)}); }
    uint64_t next_time() const { return q_.empty() ? kNever : q_.top().cycle; }
    // Runs every event due at or before `now`, including those that due events schedule.
    void run_due(uint64_t now) {
        while (!q_.empty() && q_.top().cycle <= now) {
            auto fn = std::move(const_cast<Item&>(q_.top()).fn);
            q_.pop();
            fn();
        }
    }
    void clear() { q_ = {}; }

private:
    struct Item {
        uint64_t cycle;
        uint64_t seq;
        std::function<void()> fn;
        bool operator>(const Item& o) const { return cycle != o.cycle ? cycle > o.cycle : seq > o.seq; }
    };
    std::priority_queue<Item, std::vector<Item>, std::greater<>> q_;
    uint64_t seq_ = 0;
};

}  // namespace brindle::sim
