#include "sim/gdb/registers.h"

#include <cstring>

#include "sim/gdb/target_description.h"

namespace brindle::sim::gdb {
namespace {

// The emulator's register for a 32-bit register of the description.
int word_register(unsigned n) {
    if (n <= 12) return UC_ARM_REG_R0 + static_cast<int>(n);
    switch (n) {
        case kRegSp: return UC_ARM_REG_SP;
        case kRegLr: return UC_ARM_REG_LR;
        case kRegPc: return UC_ARM_REG_PC;
        case kRegXpsr: return UC_ARM_REG_XPSR;
        case kRegFpscr: return UC_ARM_REG_FPSCR;
        case kRegMsp: return UC_ARM_REG_MSP;
        case kRegPsp: return UC_ARM_REG_PSP;
        case kRegPrimask: return UC_ARM_REG_PRIMASK;
        case kRegBasepri: return UC_ARM_REG_BASEPRI;
        case kRegFaultmask: return UC_ARM_REG_FAULTMASK;
        case kRegControl: return UC_ARM_REG_CONTROL;
        default: return -1;
    }
}

bool is_double(unsigned n) { return n >= kRegD0 && n < kRegD0 + 16; }

void put_word(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get_word(std::span<const uint8_t> b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

}  // namespace

std::optional<std::vector<uint8_t>> read_register(const Board& board, unsigned n) {
    std::vector<uint8_t> out;
    if (is_double(n)) {
        // Dk is the pair S2k (low word) and S2k+1 (high word).
        const int s = UC_ARM_REG_S0 + 2 * static_cast<int>(n - kRegD0);
        put_word(out, board.reg(s));
        put_word(out, board.reg(s + 1));
        return out;
    }
    const int id = word_register(n);
    if (id < 0) return std::nullopt;
    put_word(out, board.reg(id));
    return out;
}

bool write_register(Board& board, unsigned n, std::span<const uint8_t> bytes) {
    if (register_bytes(n) == 0 || bytes.size() != register_bytes(n)) return false;
    if (is_double(n)) {
        const int s = UC_ARM_REG_S0 + 2 * static_cast<int>(n - kRegD0);
        board.set_reg(s, get_word(bytes.first(4)));
        board.set_reg(s + 1, get_word(bytes.subspan(4, 4)));
        return true;
    }
    const uint32_t v = get_word(bytes);
    switch (n) {
        case kRegPc: board.set_reg(UC_ARM_REG_PC, v | 1u); return true;
        // The application status view: writing it through the full xPSR view would also take the
        // execution state from the value, and the core would leave Thumb state.
        case kRegXpsr: board.set_reg(UC_ARM_REG_APSR_NZCVQG, v); return true;
        default: board.set_reg(word_register(n), v); return true;
    }
}

}  // namespace brindle::sim::gdb
