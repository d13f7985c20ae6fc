/*
 * Files accesses the board does not model and words them for a report. note() puts a new one in
 * accesses_ and its index in by_addr_; a repeat, through note() or straight through count_again(),
 * only raises the filed entry's counters. describe() turns an entry, with its counters and the
 * image's symbols, into one line of text.
 */
#include "sim/bus/unmodelled.h"

#include <array>
#include <fmt/format.h>

#include "sim/elf/elf_image.h"

namespace brindle::sim {

const char* to_string(UnmodelledPolicy p) {
    switch (p) {
        case UnmodelledPolicy::Warn: return "warn";
        case UnmodelledPolicy::Error: return "error";
        case UnmodelledPolicy::Ignore: return "ignore";
    }
    return "?";
}

const char* to_string(GapKind k) {
    switch (k) {
        case GapKind::NoBlock: return "no_block";
        case GapKind::NoRegister: return "no_register";
        case GapKind::NotConnected: return "not_connected";
        case GapKind::RomService: return "rom_service";
    }
    return "?";
}

const char* to_string(GapAccess a) {
    switch (a) {
        case GapAccess::Read: return "read";
        case GapAccess::Write: return "write";
        case GapAccess::Call: return "call";
    }
    return "?";
}

std::optional<std::string_view> device_region(uint32_t addr) {
    // The architecture's map; the bit-band aliases are the Cortex-M4's (each word there stands for
    // one bit of the region below it), which the board does not model.
    struct Region {
        uint32_t first, last;
        std::string_view name;
    };
    // The first match wins, so the peripheral alias must stand before the peripheral region that
    // contains it: 0x42000004 lies in both and is named as the alias.
    static constexpr std::array<Region, 5> kRegions{{
        {0x22000000, 0x23FFFFFF, "the SRAM bit-band alias"},
        {0x42000000, 0x43FFFFFF, "the peripheral bit-band alias"},
        {0x40000000, 0x5FFFFFFF, "the peripheral region"},
        {0xE0000000, 0xE00FFFFF, "the private peripheral bus"},
        {0xE0100000, 0xFFFFFFFF, "the vendor system region"},
    }};
    for (const Region& r : kRegions)
        if (addr >= r.first && addr <= r.last) return r.name;
    return std::nullopt;
}

namespace {

void count(UnmodelledAccess& a, GapAccess access) {
    switch (access) {
        case GapAccess::Read: ++a.reads; break;
        case GapAccess::Write: ++a.writes; break;
        case GapAccess::Call: ++a.calls; break;
    }
}

}  // namespace

// The address alone is the key: a write where a read was filed first raises that entry's writes,
// while its access, value and pc stay those of the first.
bool UnmodelledRecord::count_again(uint32_t addr, GapAccess access) {
    const auto it = by_addr_.find(addr);
    if (it == by_addr_.end()) return false;
    count(accesses_[it->second], access);
    return true;
}

bool UnmodelledRecord::note(UnmodelledAccess a) {
    if (policy_ == UnmodelledPolicy::Ignore) return false;
    if (count_again(a.addr, a.access)) return false;
    // Counts the caller filled in are dropped, so a new entry starts with exactly one access of
    // its own kind.
    a.reads = a.writes = a.calls = 0;
    count(a, a.access);
    // The size before push_back is the new entry's index, so this comes first. An index stays good
    // when the vector grows; a pointer would not.
    by_addr_.emplace(a.addr, accesses_.size());
    accesses_.push_back(std::move(a));
    // Set before the observer runs, so an observer that asks stopped() already sees true. The
    // reference it gets holds only until another entry is added.
    if (policy_ == UnmodelledPolicy::Error) stopped_ = true;
    if (on_new_) on_new_(accesses_.back());
    return true;
}

std::string describe(const UnmodelledAccess& a, const ElfImage& image) {
    const std::string where = image.describe(a.pc);
    const std::string pc = fmt::format("0x{:08x}", a.pc);
    // When the image gives back just the bare address, it is not printed a second time in
    // brackets.
    const std::string code = where == pc ? pc : fmt::format("{} ({})", where, pc);
    std::string by;
    if (a.access == GapAccess::Call)
        by = "returning to " + code;
    else if (!a.rom_service.empty())
        by = fmt::format("by the ROM's {}, called from {}", a.rom_service, code);
    else
        by = "by " + code;
    std::string what;
    switch (a.access) {
        case GapAccess::Read:
            what = fmt::format("read ({}-bit) of {} {}", 8 * a.width, a.place, by);
            // Nothing answers where there is no block: the read has no value.
            if (a.kind != GapKind::NoBlock) what += fmt::format(", which gave 0x{:0{}x}", a.value, 2 * a.width);
            break;
        case GapAccess::Write:
            // Two hex digits per byte: value 0x20 with width 2 reads "write of 0x0020 (16-bit)".
            what = fmt::format("write of 0x{:0{}x} ({}-bit) to {} {}", a.value, 2 * a.width, 8 * a.width, a.place, by);
            break;
        case GapAccess::Call: what = fmt::format("call of {} {}", a.place, by); break;
    }
    auto times = [](uint64_t n, const char* one, const char* many) {
        return n == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", n, many);
    };
    // Totals appear only after a repeat: 3 reads and 1 write add "(4 accesses: 3 reads, 1 write)",
    // 5 reads add "(5 reads)", a single access adds nothing.
    if (a.calls > 1)
        what += fmt::format(" ({})", times(a.calls, "call", "calls"));
    else if (a.reads && a.writes)
        what += fmt::format(" ({} accesses: {}, {})", a.count(), times(a.reads, "read", "reads"),
                            times(a.writes, "write", "writes"));
    else if (a.count() > 1)
        what += fmt::format(" ({})", a.reads ? times(a.reads, "read", "reads") : times(a.writes, "write", "writes"));
    return what + ": " + a.note;
}

}  // namespace brindle::sim
