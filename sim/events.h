#pragma once
// The board's scheduler: callbacks due at a board time (cycle), run in time order, ties in the
// order they were scheduled, so runs are deterministic. Events are scheduled thousands of times
// per board second (every character a UART sends, every input edge), so a callback is kept in
// the event itself, without allocating, whenever it is small enough.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <queue>
#include <type_traits>
#include <utility>
#include <vector>

namespace brindle::sim {

// A move-only void() callable stored inline when it fits in kInline bytes, on the heap otherwise.
class Event {
public:
    static constexpr size_t kInline = 48;

    Event() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Event>>>
    Event(F&& f) {  // NOLINT: implicit, so that lambdas pass as events
        using Fn = std::decay_t<F>;
        if constexpr (sizeof(Fn) <= kInline && alignof(Fn) <= alignof(std::max_align_t) &&
                      std::is_nothrow_move_constructible_v<Fn>) {
            new (buf_) Fn(std::forward<F>(f));
            ops_ = &inline_ops<Fn>;
        } else {
            *reinterpret_cast<Fn**>(buf_) = new Fn(std::forward<F>(f));
            ops_ = &heap_ops<Fn>;
        }
    }
    Event(Event&& o) noexcept : ops_(o.ops_) {
        if (ops_) ops_->move(buf_, o.buf_);
        o.ops_ = nullptr;
    }
    Event& operator=(Event&& o) noexcept {
        if (this != &o) {
            reset();
            ops_ = o.ops_;
            if (ops_) ops_->move(buf_, o.buf_);
            o.ops_ = nullptr;
        }
        return *this;
    }
    ~Event() { reset(); }

    explicit operator bool() const { return ops_ != nullptr; }
    void operator()() { ops_->call(buf_); }

private:
    struct Ops {
        void (*call)(void*);
        void (*move)(void* to, void* from);  // leaves from destroyed
        void (*destroy)(void*);
    };
    template <class Fn>
    static constexpr Ops inline_ops = {
        [](void* p) { (*static_cast<Fn*>(p))(); },
        [](void* to, void* from) {
            new (to) Fn(std::move(*static_cast<Fn*>(from)));
            static_cast<Fn*>(from)->~Fn();
        },
        [](void* p) { static_cast<Fn*>(p)->~Fn(); },
    };
    template <class Fn>
    static constexpr Ops heap_ops = {
        [](void* p) { (**static_cast<Fn**>(p))(); },
        [](void* to, void* from) { *static_cast<Fn**>(to) = *static_cast<Fn**>(from); },
        [](void* p) { delete *static_cast<Fn**>(p); },
    };
    void reset() {
        if (ops_) ops_->destroy(buf_);
        ops_ = nullptr;
    }
    alignas(std::max_align_t) unsigned char buf_[kInline];
    const Ops* ops_ = nullptr;
};

class EventQueue {
public:
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

    void schedule(uint64_t cycle, Event fn) { q_.push(Item{cycle, seq_++, std::move(fn)}); }
    uint64_t next_time() const { return q_.empty() ? kNever : q_.top().cycle; }
    // Runs every event due at or before `now`, including those that due events schedule.
    void run_due(uint64_t now) {
        while (!q_.empty() && q_.top().cycle <= now) {
            Event fn = std::move(const_cast<Item&>(q_.top()).fn);
            q_.pop();
            fn();
        }
    }
    void clear() { q_ = {}; }

private:
    struct Item {
        uint64_t cycle;
        uint64_t seq;
        Event fn;
        bool operator>(const Item& o) const { return cycle != o.cycle ? cycle > o.cycle : seq > o.seq; }
    };
    std::priority_queue<Item, std::vector<Item>, std::greater<>> q_;
    uint64_t seq_ = 0;
};

}  // namespace brindle::sim
