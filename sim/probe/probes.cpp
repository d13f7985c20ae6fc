/*
 * Each probe is a list entry owning its callback and core hook, and its handle erases it. Erasing
 * one entry leaves the iterators and addresses that the others hold valid. Adding and erasing both
 * end in a flush.
 */
#include "sim/probe/probes.h"

namespace brindle::sim {

Probes::Probe::Probe(Probe&& o) noexcept : owner_(std::move(o.owner_)), it_(o.it_) { o.owner_.reset(); }

Probes::Probe& Probes::Probe::operator=(Probe&& o) noexcept {
    if (this != &o) {
        // Without this the old entry would stay in the list with no handle left to erase it.
        release();
        owner_ = std::move(o.owner_);
        o.owner_.reset();
        it_ = o.it_;
    }
    return *this;
}

Probes::Probe::~Probe() { release(); }

void Probes::Probe::release() {
    const auto owner = owner_.lock();
    owner_.reset();
    if (!owner) return;
    Probes& probes = **owner;
    probes.entries_.erase(it_);  // its emulator hook goes with it
    probes.flush_();
}

Probes::Probe Probes::add(Access access, uint32_t begin, uint32_t end, Fn fn, bool sees_frames) {
    auto it = entries_.insert(entries_.end(),
                              Probe::Entry{begin, end, sees_frames && access == Access::Write, std::move(fn), {}});
    auto call = [e = &*it](uint32_t a, unsigned w, uint32_t v) { e->fn(a, w, v); };
    it->hook = access == Access::Write ? core_.add_mem_write_hook(begin, end, call)
                                       : core_.add_mem_read_hook(begin, end, call);
    flush_();
    return Probe(self_, it);
}

bool Probes::watches(uint32_t addr) const {
    for (const auto& e : entries_)
        if (addr >= e.begin && addr <= e.end) return true;
    return false;
}

void Probes::frame_pushed(uint32_t addr, uint32_t len) {
    // Probe ends are inclusive, the frame's is not: 0x20 bytes at 0x100 reach a probe that begins
    // at 0x11F, but not one at 0x120.
    for (auto& e : entries_)
        if (e.sees_frames && addr <= e.end && addr + len > e.begin) e.fn(addr, len, 0);
}

}  // namespace brindle::sim
