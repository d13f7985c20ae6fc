#include "sim/cpu/block_reach.h"

#include <bit>

namespace brindle::sim {

bool moves_data(const cycles::Insn& in) {
    switch (in.cls) {
        case cycles::Class::Load:
        case cycles::Class::StoreImm:
        case cycles::Class::StoreReg:
        case cycles::Class::LoadStorePair:
        case cycles::Class::Exclusive:
        case cycles::Class::Multiple:
        case cycles::Class::FpLoadStore: return true;
        default: return false;
    }
}

bool loop_state_known_at(const cycles::Block& b, uint32_t at) {
    uint32_t before = 0, after = 0;
    for (size_t i = 0; i < b.insns.size(); ++i) {
        const cycles::Insn& in = b.insns[i];
        if (in.governed || in.needs_hook()) return false;
        (in.addr < at ? before : after) |= b.effects[i].writes;
    }
    return (before & after & ~(1u << 15)) == 0;  // the program counter is put at the instruction
}

void KnownRegisters::restart() {
    read_ = false;
    known_ = 0xFFFF;
}

bool KnownRegisters::reaches_memory(const cycles::Insn& in) {
    // A single load or store whose address is known (from the registers when the block started,
    // literals and immediates loaded since): it reaches memory (no peripheral register) when the
    // address is in flash, RAM or the ROM.
    if (in.cls != cycles::Class::Load && in.cls != cycles::Class::StoreImm && in.cls != cycles::Class::StoreReg)
        return false;
    if (!in.addr_regs || (in.addr_regs & ~known_) || (in.addr_regs & (1u << 15))) return false;
    const auto a = access_of(in);
    return a && memory_.readable(a->addr, a->bytes);
}

std::optional<thumb::DataAccess> KnownRegisters::access_of(const cycles::Insn& in) {
    if (!read_) {
        core_.regs(kCoreRegs, r_.data(), 16);
        read_ = true;
    }
    std::array<uint32_t, 16> r = r_;
    r[15] = in.addr;
    std::array<uint8_t, 4> code{};
    if (!memory_.readable(in.addr, in.size)) return std::nullopt;
    core_.read(in.addr, code.data(), in.size);
    return thumb::data_access(code, r);
}

void KnownRegisters::follow(const cycles::Insn& in, const cycles::Effects& e) {
    // What the instruction leaves in the registers it writes, where that is known without running it.
    const uint32_t w = e.writes & 0xFFFF;
    if (e.moves_immediate && std::has_single_bit(w)) {
        if (!read_) access_of(in);  // reads the registers
        r_[std::countr_zero(w)] = e.immediate;
        known_ |= w;
        return;
    }
    if (e.copies >= 0 && std::has_single_bit(w) && (known_ & (1u << e.copies))) {
        if (!read_) access_of(in);
        r_[std::countr_zero(w)] = r_[size_t(e.copies)];
        known_ |= w;
        return;
    }
    // A word loaded from flash or the ROM (a literal, a table of the ROM's): what it holds.
    const bool literal = e.stack_or_literal && (in.addr_regs & (1u << 15));
    if (in.cls == cycles::Class::Load && std::has_single_bit(w) && (literal || !(in.addr_regs & ~known_))) {
        if (const auto a = access_of(in);
            a && a->bytes == 4 && memory_.readable(a->addr, 4) && !memory_.writable(a->addr, 4)) {
            r_[std::countr_zero(w)] = core_.read32(a->addr);
            known_ |= w;
            return;
        }
    }
    known_ &= ~w;
}

}  // namespace brindle::sim
