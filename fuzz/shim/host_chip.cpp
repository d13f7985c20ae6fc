/*
 * Keeps one process-wide record that the register and ROM calls append to and the test reads back.
 * Reads return words given through set_register, so a firmware write is logged but never changes a
 * later read.
 */
#include "host_chip.h"

#include <unordered_map>

namespace brindle::fuzz::chip {
namespace {

struct State {
    std::unordered_map<uint32_t, uint32_t> regs;
    std::vector<Access> accesses;
    std::vector<RomCall> calls;
    std::string chars;
    uint32_t chars_base = 0;
    bool present = true;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void reset() {
    State& s = state();
    s.regs.clear();
    s.accesses.clear();
    s.calls.clear();
    s.chars.clear();
    s.chars_base = 0;
    s.present = true;
}

void clear_logs() {
    State& s = state();
    s.accesses.clear();
    s.calls.clear();
    s.chars.clear();
    s.chars_base = 0;
}

void set_register(uint32_t addr, uint32_t value) { state().regs[addr] = value; }
// These getters return references to the live logs, so reset or clear_logs also empties what a
// caller still holds.
const std::vector<Access>& accesses() { return state().accesses; }
const std::vector<RomCall>& rom_calls() { return state().calls; }
const std::string& uart_chars() { return state().chars; }
uint32_t uart_chars_base() { return state().chars_base; }
void set_present(bool yes) { state().present = yes; }

uint32_t read(uint32_t addr, unsigned width) {
    State& s = state();
    const auto it = s.regs.find(addr);
    // The full word is returned and logged whatever the width; HwRead8 then keeps its low byte.
    const uint32_t v = it == s.regs.end() ? 0 : it->second;
    s.accesses.push_back({addr, false, v, width});
    return v;
}

void write(uint32_t addr, unsigned width, uint32_t value) { state().accesses.push_back({addr, true, value, width}); }

uint32_t rom(const char* name, std::initializer_list<uint32_t> args) {
    State& s = state();
    s.calls.push_back({name, std::vector<uint32_t>(args)});
    const std::string_view n = name;
    if (n == "RomSysCtlIsPeripheralPresent") return s.present ? 1 : 0;
    if (n == "RomUartWriteChar") {
        const uint32_t base = args.begin()[0], c = args.begin()[1];
        // Once ~0u, the base stays so until the logs are cleared: a later good character matches
        // neither branch's way back, since ~0u is nonzero and differs from its base.
        if (c > 0xFF || (s.chars_base != 0 && s.chars_base != base))
            s.chars_base = ~0u;
        else if (s.chars_base == 0)
            s.chars_base = base;
        s.chars.push_back(static_cast<char>(c));
    }
    return 0;
}

}  // namespace brindle::fuzz::chip
