#pragma once
// The board's scheduler: callbacks due at a board time (cycle), run in time order, ties in the
// order they were scheduled, so runs are deterministic. Events are scheduled thousands of times
// per board second (every character a UART sends, every input edge), so a callback is kept in
// the event itself, without allocating, whenever it is small enough.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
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

    void schedule(uint64_t cycle, Event fn) {
        uint32_t slot;
        if (free_.empty()) {
            slot = static_cast<uint32_t>(events_.size());
            events_.push_back(std::move(fn));
        } else {
            slot = free_.back();
            free_.pop_back();
            events_[slot] = std::move(fn);
        }
        heap_.push_back(Key{cycle, seq_++, slot});
        std::push_heap(heap_.begin(), heap_.end(), later);
    }
    uint64_t next_time() const { return heap_.empty() ? kNever : heap_.front().cycle; }
    // Runs every event due at or before `now`, including those that due events schedule.
    void run_due(uint64_t now) {
        while (!heap_.empty() && heap_.front().cycle <= now) {
            std::pop_heap(heap_.begin(), heap_.end(), later);
            const uint32_t slot = heap_.back().slot;
            heap_.pop_back();
            // Taken out first: the event may schedule others, or clear the queue.
            Event fn = std::move(events_[slot]);
            free_.push_back(slot);
            fn();
        }
    }
    void clear() {
        heap_.clear();
        events_.clear();
        free_.clear();
    }

private:
    // The heap orders small keys; the callbacks stay where they were put (moving one is a call
    // through its operations).
    struct Key {
        uint64_t cycle;
        uint64_t seq;
        uint32_t slot;
    };
    static bool later(const Key& a, const Key& b) { return a.cycle != b.cycle ? a.cycle > b.cycle : a.seq > b.seq; }
    std::vector<Key> heap_;
    std::vector<Event> events_;
    std::vector<uint32_t> free_;
    uint64_t seq_ = 0;
};

}  // namespace brindle::sim
