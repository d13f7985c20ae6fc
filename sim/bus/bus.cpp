/*
 * Routes register accesses to peripheral models by page: emulated code comes in through the
 * callbacks that attach() maps, ROM services through rom_read() and rom_write(). Both paths meet
 * in read_now() and write_now(), which check the page's clock, call the model, look for unmodelled
 * registers and log the access. The clock gates are mirrored into the emulator's page permissions
 * after writes to ungated pages. peek() and debug_read() go to the models directly and leave no
 * log entry.
 */
#include "sim/bus/bus.h"

#include <algorithm>
#include <fmt/format.h>
#include <stdexcept>

#include "sim/periph/sysctl.h"

namespace brindle::sim {

// The emulator keeps the address of the new Page as its callback context, and last_ may point at
// one too, so pages_ must never move its elements as it grows. A gate of 0 means the block is
// always clocked.
void Bus::attach(uint32_t base, Peripheral& model, uint32_t gate, std::string name) {
    Page& p = pages_.emplace_back(Page{this, base, &model, gate, std::move(name)});
    gates_synced_ = ~0ull;  // the new page follows its gate at the next look
    core_.map_mmio(
        base, kPageSize,
        [](void* ctx, uint32_t off, unsigned w) {
            auto& page = *static_cast<Page*>(ctx);
            return page.bus->read(page, off, w, false);
        },
        [](void* ctx, uint32_t off, unsigned w, uint32_t v) {
            auto& page = *static_cast<Page*>(ctx);
            page.bus->write(page, off, w, v, false);
        },
        &p);
}

// Costs one comparison while the gates are unchanged, so it can run after every write to an
// ungated page. A closed page loses all permissions, and the emulator then refuses the access
// before the callbacks are reached.
void Bus::sync_gates() {
    if (gates_synced_ == clocks_.gates_changed()) return;
    gates_synced_ = clocks_.gates_changed();
    for (auto& p : pages_) {
        if (!p.gate) continue;
        const bool open = clocked(p);
        if (open == p.open) continue;
        core_.protect(p.base, kPageSize, open ? (UC_PROT_READ | UC_PROT_WRITE) : UC_PROT_NONE);
        p.open = open;
    }
}

// The subtraction is unsigned, so one comparison checks both ends of the page: an address 4 below
// the base gives 0xfffffffc, far beyond kPageSize. Null when no page holds the address.
Bus::Page* Bus::page_of(uint32_t addr) {
    // ROM services and the board's own looks go to the same page many times in a row.
    if (last_ && addr - last_->base < kPageSize) return last_;
    for (auto& p : pages_)
        if (addr - p.base < kPageSize) return last_ = &p;
    return nullptr;
}

const Bus::Page* Bus::find_page(uint32_t addr) const {
    for (const auto& p : pages_)
        if (addr - p.base < kPageSize) return &p;
    return nullptr;
}

// Models name whole words, so the byte offset is rounded down for the lookup and the remainder
// appended: offset 0x006 gives the name of the register at 0x004 followed by "+2". Empty when no
// block holds the address.
std::string Bus::register_name(uint32_t addr) const {
    const Page* p = find_page(addr);
    if (!p) return {};
    const uint32_t off = addr - p->base;
    const std::string reg = p->model->register_name(off & ~3u);
    if (reg.empty()) return fmt::format("{}+0x{:03x}", p->name, off);
    if (off & 3) return fmt::format("{}.{}+{}", p->name, reg, off & 3);
    return fmt::format("{}.{}", p->name, reg);
}

std::vector<Bus::Block> Bus::blocks() const {
    std::vector<Block> out;
    for (const auto& p : pages_) out.push_back({p.name, p.base, p.model, clocked(p), p.gaps.mark});
    return out;
}

void Bus::describe_gaps(uint32_t base, Gaps gaps) {
    Page* p = page_of(base);
    if (!p) throw std::logic_error(fmt::format("no block at 0x{:08x} to describe", base));
    p->gaps = std::move(gaps);
    p->reported.clear();  // worked out again at the next access
}

// Reports an access to a word without a register or with one marked unconnected. The table in
// p.reported holds one flag per word and is built on the first access after it was emptied.
void Bus::check_gap(Page& p, uint32_t off, unsigned width, bool write, uint32_t value, bool by_rom) {
    const uint32_t word = off & ~3u;
    if (p.reported.empty()) {
        // Which words an access to is reported (no register there, or one connected to nothing):
        // worked out once per block, not on every access.
        p.reported.resize(kPageSize / 4);
        for (uint32_t w = 0; w < kPageSize; w += 4) p.reported[w / 4] = p.model->register_name(w).empty();
        // Dividing by 4 marks the whole word even for an unaligned entry; entries beyond the page
        // are ignored.
        for (uint32_t w : p.gaps.unconnected)
            if (w < kPageSize) p.reported[w / 4] = true;
    }
    if (!p.reported[word / 4]) return;  // the common case, on every access: nothing more to do
    const bool no_register = p.model->register_name(word).empty();
    // Asked before the record is filled in, so a repeat skips the string formatting. The exact
    // byte address is passed, not the word's.
    if (owner_.unmodelled_again(p.base + off, write)) return;
    UnmodelledAccess a;
    a.access = write ? GapAccess::Write : GapAccess::Read;
    a.addr = p.base + off;
    a.width = width;
    a.value = value;
    a.block = p.name;
    if (no_register) {
        a.kind = GapKind::NoRegister;
        a.place = fmt::format("{}+0x{:03x}", p.name, off);
        a.note = p.gaps.no_register;
    } else {
        a.kind = GapKind::NotConnected;
        a.reg = p.model->register_name(word);
        a.place = register_name(p.base + off);
        a.note = p.gaps.unconnected_note;
    }
    owner_.unmodelled(std::move(a), by_rom);
}

// Describes an access that hit no page, or returns nothing when the address lies outside the
// device regions. A read carries the value 0.
std::optional<UnmodelledAccess> Bus::no_block(uint32_t addr, unsigned width, bool write, uint32_t value) const {
    const auto region = device_region(addr);
    if (!region) return std::nullopt;
    std::string blocks;
    for (const auto& p : pages_) blocks += (blocks.empty() ? "" : ", ") + p.name;
    UnmodelledAccess a;
    a.kind = GapKind::NoBlock;
    a.access = write ? GapAccess::Write : GapAccess::Read;
    a.addr = addr;
    a.width = width;
    a.value = write ? value : 0;
    a.place = fmt::format("0x{:08x}", addr);
    a.note = fmt::format(
        "no block of registers answers there, in {}: the access is a bus fault, as on a chip without the device "
        "(the board's blocks: {})",
        *region, blocks);
    return a;
}

bool Bus::clocked(const Page& p) const { return !p.gate || clocks_.enabled(p.gate); }

uint32_t Bus::read(Page& p, uint32_t off, unsigned width, bool by_rom) {
    if (!by_rom) {
        // Never read, but it must stay a named local: it lives until read_now() has returned,
        // whereas a temporary would end before the access. ROM accesses skip this step.
        const Clock::At at = owner_.at_access(p.base + off, width, false);
        return read_now(p, off, width, false);
    }
    return read_now(p, off, width, true);
}

void Bus::write(Page& p, uint32_t off, unsigned width, uint32_t value, bool by_rom) {
    if (!by_rom) {
        const Clock::At at = owner_.at_access(p.base + off, width, true);
        write_now(p, off, width, value, false);
        return;
    }
    write_now(p, off, width, value, true);
}

// An unclocked block reads as 0, and that read is still logged, but it is not checked for gaps.
inline uint32_t Bus::read_now(Page& p, uint32_t off, unsigned width, bool by_rom) {
    uint32_t v = 0;
    const bool answered = clocked(p);
    if (!answered)
        owner_.bus_fault(p.base + off, false);  // an unclocked peripheral does not answer
    else
        v = p.model->read_at(off, width);
    if (!by_rom && p.model->time_varying(off & ~3u)) activity_ = true;
    // Keeps the low bytes only: 0x12345678 read with width 1 becomes 0x78. Width 4 is left out
    // because shifting a 32-bit value by 32 is undefined.
    if (width < 4) v &= (1u << (8 * width)) - 1;
    if (answered && check_gaps_) check_gap(p, off, width, false, v, by_rom);
    log(p.base + off, width, false, v, by_rom);
    return v;
}

inline void Bus::write_now(Page& p, uint32_t off, unsigned width, uint32_t value, bool by_rom) {
    if (width < 4) value &= (1u << (8 * width)) - 1;
    activity_ = true;
    // Logged before the clock check and the model call, so a write that faults is recorded too,
    // and ahead of anything the model does in response.
    log(p.base + off, width, true, value, by_rom);
    if (!clocked(p)) return owner_.bus_fault(p.base + off, true);
    p.model->write_at(off, width, value);
    if (check_gaps_) check_gap(p, off, width, true, value, by_rom);
    if (!p.gate) sync_gates();  // the clock gates live in an ungated page
    owner_.after_write();
}

// With no page at the address, the gap is reported first, then the bus fault is raised and the
// read yields 0.
uint32_t Bus::rom_read(uint32_t addr) {
    Page* p = page_of(addr);
    if (!p) {
        if (check_gaps_)
            if (auto a = no_block(addr, 4, false, 0)) owner_.unmodelled(std::move(*a), true);
        owner_.bus_fault(addr, false);
        return 0;
    }
    return read(*p, addr - p->base, 4, true);
}

void Bus::rom_write(uint32_t addr, uint32_t value) {
    Page* p = page_of(addr);
    if (!p) {
        if (check_gaps_)
            if (auto a = no_block(addr, 4, true, value)) owner_.unmodelled(std::move(*a), true);
        return owner_.bus_fault(addr, true);
    }
    write(*p, addr - p->base, 4, value, true);
}

// Reads the aligned word only if the block is clocked and the register does not vary with time;
// otherwise returns false and leaves word untouched.
bool Bus::peek(uint32_t addr, uint32_t& word) {
    Page* p = page_of(addr);
    if (!p || !clocked(*p) || p->model->time_varying((addr - p->base) & ~3u)) return false;
    word = p->model->read((addr - p->base) & ~3u, 4);
    return true;
}

// Unlike peek(), ignores the clock gate and time-varying registers, and asks the model's own
// peek() instead of read(). Fails only when no page holds the address.
bool Bus::debug_read(uint32_t addr, uint32_t& word) {
    Page* p = page_of(addr);
    if (!p) return false;
    word = p->model->peek((addr - p->base) & ~3u);
    return true;
}

}  // namespace brindle::sim
