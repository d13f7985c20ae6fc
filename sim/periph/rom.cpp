/*
 * Builds the ROM image the emulated core runs and maps addresses in it back to services. The
 * constructor turns the service list into table words that point at small Thumb code slots, with a
 * longer body for services that wait, and a stub behind each entry no service fills. A service's
 * index in the list also fixes its slot address, so the lookups are arithmetic on the same layout
 * constants and must change together with the constructor.
 */
#include "sim/periph/rom.h"

#include <bit>
#include <fmt/format.h>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "sim/cpu/armv7m.h"
#include "sim/cpu/thumb.h"
#include "sim/periph/rom_calls.h"
#include "sim/periph/uart.h"

namespace brindle::sim {
namespace {

using armv7m::kBxLr, armv7m::kNop, armv7m::kCpsieI, armv7m::kSelfBranch, armv7m::kClrex;

// The services as listed once for the firmware and the board.
enum : uint8_t {
#define ROM_MODULE(Name, number) kModule##Name = number,
#include "firmware/driverlib/rom_services.def"
};

// Arguments in a parenthesised list such as "(ui32Base, ui32Char)" or "()".
constexpr uint8_t count_args(std::string_view list) {
    // A list of nothing but parentheses and spaces is zero arguments. Otherwise the count is
    // commas plus one, so "(ui32Base, ui32Char)" gives 2.
    if (list.find_first_not_of("() ") == std::string_view::npos) return 0;
    uint8_t n = 1;
    for (char c : list) n += c == ',';
    return n;
}

struct Listed {
    RomServiceId id;
    const char* name;
    uint8_t module, entry, nargs;
    bool returns;
    RomCode code;
};
constexpr Listed kListed[] = {
#define ROM_SERVICE(Name, Module, entry, Code, Ret, params, args) \
    {RomServiceId::Name, #Name, kModule##Module, entry, count_args(#args), !std::is_void_v<Ret>, RomCode::Code},
#include "firmware/driverlib/rom_services.def"
};
static_assert(
    [] {
        for (const auto& l : kListed)
            if (l.nargs > kMaxServiceArgs) return false;
        return true;
    }(),
    "a service takes more arguments than the board reads");

std::vector<RomService> make_services() {
    std::vector<RomService> v;
    // The order of kListed is kept, because the position here becomes the slot number.
    for (const auto& l : kListed)
        v.push_back({l.name, l.module, l.entry, l.nargs, l.returns, l.code, rom_action(l.id)});
    return v;
}

}  // namespace

Rom::Rom() : services_(make_services()), image_(map::kRomSize, 0) {
    using namespace thumb::encode;
    // The missing stubs must start after the last module table and end before the return address,
    // or writing one would overwrite another.
    static_assert(kMissingStubsEnd <= kCallReturn && module_table(kApiWords - 1) + 0x80 <= kMissingStubs);
    // Module tables, reached through the API table; the entries no service fills lead to stubs.
    for (unsigned m = 0; m < kApiWords; ++m) {
        put32(map::kRomApiTable + 4 * m, module_table(m));
        // Each entry gets a stub first and the services then overwrite theirs, so this loop has to
        // run before the one below. Stubs are numbered across all modules, which lets missing_at
        // recover module and entry from the address alone.
        for (unsigned e = 0; e < kTableEntries; ++e) {
            const uint32_t stub = kMissingStubs + 2 * (m * kTableEntries + e);
            // Bit 0 marks a Thumb target for the branch that loads this word; the code itself sits
            // at the even address.
            put32(module_table(m) + 4 * e, stub | 1u);
            put16(stub, kBxLr);
        }
    }
    uint32_t body = kBodies;
    for (size_t i = 0; i < services_.size(); ++i) {
        const auto& s = services_[i];
        // A slot is two halfwords. Service 3 sits at kSlots + 12 and its table word holds kSlots +
        // 13.
        const uint32_t slot = kSlots + 4 * static_cast<uint32_t>(i);
        put32(module_table(s.module) + 4 * s.entry, slot | 1u);
        switch (s.code) {
            case RomCode::Return:
                put16(slot, kBxLr);
                put16(slot + 2, kNop);
                break;
            case RomCode::EnableInterruptsThenReturn:
                put16(slot, kCpsieI);
                put16(slot + 2, kBxLr);
                break;
            // The loop doesn't fit in a slot, so the slot only branches to a body of five
            // halfwords, which kBodySize has to hold.
            case RomCode::WaitForTransmitRoomThenStore:
                // r0: the UART's base, r1: the character. The wait loop is the body's first block.
                put16(slot, b(slot, body));
                put16(slot + 2, kNop);
                put16(body + 0, ldr_imm(kWaitFlagsReg, 0, Uart::kFr));  // flag register
                // (Into r3: the flags stay in r2, so that no register the loop writes is written
                // twice in an iteration, and the core can be stopped inside one that idle warp
                // skipped with the registers any iteration has there.)
                put16(body + 2, lsls_imm(kWaitTestReg, kWaitFlagsReg, kWaitShift));  // FIFO-full bit into N
                // The two checks together show that the flag alone decides the branch: set by
                // itself it makes N, and with every other bit set N stays clear.
                static_assert(wait_turn_state(kWaitFlag).nzc & armv7m::xpsr::kN, "a full FIFO goes round");
                static_assert(!(wait_turn_state(~kWaitFlag).nzc & armv7m::xpsr::kN), "room ends the wait");
                put16(body + 4, bmi(body + 4, body));       // full: poll again
                put16(body + 6, str_imm(1, 0, Uart::kDr));  // data register
                put16(body + 8, kBxLr);
                // Bodies are numbered in the order they are laid out, so entry k names the service
                // that owns body k.
                body_service_.push_back(static_cast<int>(i));
                body += kBodySize;
                break;
        }
    }
    bodies_end_ = body;
    put16(kCallReturn, kSelfBranch);
    put32(kClearMonitor, kClrex);
}

void Rom::put16(uint32_t addr, uint16_t v) {
    // An address below the ROM wraps to a huge offset, so at() throws for it just as for one past
    // the end.
    const uint32_t off = addr - map::kRomBase;
    image_.at(off) = uint8_t(v);
    image_.at(off + 1) = uint8_t(v >> 8);
}

void Rom::put32(uint32_t addr, uint32_t v) {
    put16(addr, uint16_t(v));
    put16(addr + 2, uint16_t(v >> 16));
}

int Rom::service_at(uint32_t addr) const {
    // Only the first halfword of a slot counts as a service's entry; its second halfword gives -1.
    if (!slots().contains(addr) || (addr - kSlots) % 4) return -1;
    return static_cast<int>((addr - kSlots) / 4);
}

std::optional<Rom::Missing> Rom::missing_at(uint32_t addr) const {
    if (addr < kMissingStubs || addr >= kMissingStubsEnd || (addr - kMissingStubs) % 2) return std::nullopt;
    const unsigned index = (addr - kMissingStubs) / 2;
    // Undoes the constructor's numbering: the quotient is the module, the remainder the entry.
    Missing m{index / kTableEntries, index % kTableEntries, 0, false};
    m.table_word = module_table(m.module) + 4 * m.entry;
    for (const auto& s : services_) m.module_provided |= s.module == m.module;
    return m;
}

std::optional<UnmodelledAccess> Rom::missing_call(uint32_t addr) const {
    const auto m = missing_at(addr);
    if (!m) return std::nullopt;
    UnmodelledAccess a;
    a.kind = GapKind::RomService;
    a.access = GapAccess::Call;
    // Reports the table word the firmware loaded the pointer from, not the stub's address.
    a.addr = m->table_word;
    const std::string module = module_name(m->module);
    a.place = module.empty() ? fmt::format("ROM table {} entry {}", m->module, m->entry)
                             : fmt::format("ROM table {} ({}) entry {}", m->module, module, m->entry);
    a.note = fmt::format(
        "the board does not provide this ROM service{} (the entry's word at 0x{:08x}): the call returned 0 and did "
        "nothing",
        m->module_provided ? "" : ", nor any other of its table", m->table_word);
    return a;
}

std::string Rom::module_name(unsigned module) {
    switch (module) {
// clang-format off
#define ROM_MODULE(Name, number) case number: return #Name;
#include "firmware/driverlib/rom_services.def"
        // clang-format on
        default: return {};
    }
}

const RomService* Rom::service_of_code(uint32_t addr) const {
    // Rounding down to the slot's start makes either halfword, with or without the Thumb bit, find
    // the service.
    if (const int i = service_at(addr & ~3u); i >= 0) return &services_[static_cast<size_t>(i)];
    // The end of the bodies laid out bounds the index into body_service_.
    if (addr >= kBodies && addr < bodies_end_)
        return &services_[static_cast<size_t>(body_service_[(addr - kBodies) / kBodySize])];
    return nullptr;
}

uint32_t Rom::entry_of(const std::string& name) const {
    // The address returned has bit 0 clear, unlike the table's word for the same service.
    for (size_t i = 0; i < services_.size(); ++i)
        if (name == services_[i].name) return kSlots + 4 * static_cast<uint32_t>(i);
    throw std::out_of_range("no ROM service " + name);
}

}  // namespace brindle::sim
