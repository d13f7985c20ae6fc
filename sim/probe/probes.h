#pragma once
// Probes: callbacks on the stores or loads that code makes in an address range. The board's own
// records (stack depth, RAM watch, ROM-table reads, watchpoints) and those of tests and the bench
// are all made this way. A probe may also see the stores the board makes itself on the core's
// behalf (exception frames), as real hardware would write them to the same memory.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "sim/cpu/core.h"

namespace brindle::sim {

class Probes {
public:
    enum class Access { Write, Read };
    using Fn = std::function<void(uint32_t addr, unsigned width, uint32_t value)>;

    // Removes its probe when destroyed (or reassigned); one that outlives its probes (and the
    // board) finds them gone and does nothing.
    class Probe {
    public:
        Probe() = default;
        Probe(Probe&& o) noexcept;
        Probe& operator=(Probe&& o) noexcept;
        ~Probe();
        explicit operator bool() const { return !owner_.expired(); }

    private:
        friend class Probes;
        struct Entry;
        Probe(std::weak_ptr<Probes* const> owner, std::list<Entry>::iterator it) : owner_(std::move(owner)), it_(it) {}
        void release();
        std::weak_ptr<Probes* const> owner_;
        std::list<Entry>::iterator it_{};
    };

    // flush: drops translated code so that new hooks apply to it.
    Probes(Core& core, std::function<void()> flush) : core_(core), flush_(std::move(flush)) {}
    Probes(const Probes&) = delete;
    Probes& operator=(const Probes&) = delete;

    // Probe on [begin, end] (inclusive). sees_frames: also called for the exception frames the
    // board pushes (stores only), once per frame with its lowest address, its size as the width
    // and value 0.
    [[nodiscard]] Probe add(Access access, uint32_t begin, uint32_t end, Fn fn, bool sees_frames = false);

    // The board stored len bytes at addr for the core (an exception frame).
    void frame_pushed(uint32_t addr, uint32_t len);
    // A probe's range holds addr.
    bool watches(uint32_t addr) const;

private:
    Core& core_;
    std::function<void()> flush_;
    std::list<Probe::Entry> entries_;
    std::shared_ptr<Probes* const> self_ = std::make_shared<Probes* const>(this);  // what handles reach these by
};

struct Probes::Probe::Entry {
    uint32_t begin, end;
    bool sees_frames;
    Fn fn;
    Core::Hook hook;
};

}  // namespace brindle::sim
