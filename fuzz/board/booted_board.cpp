#include "fuzz/board/booted_board.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "fuzz/support/fuzz_support.h"
#include "sim/periph/memory_map.h"
#include "sim/periph/rom.h"

namespace brindle::fuzz {
namespace {

// libFuzzer reads counters placed in this section as extra coverage: here, the edges between the
// image's basic blocks, so inputs that take new paths through the firmware itself are kept.
constexpr size_t kEdgeCounters = 1 << 14;
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t g_image_edges[kEdgeCounters];

std::string elf_path() {
    if (const char* p = std::getenv("BRINDLE_ELF"); p && *p) return p;
    return BRINDLE_ELF;
}

constexpr uint32_t kRamEnd = sim::map::kRamBase + sim::map::kRamSize;

uint32_t marker(int r) { return 0xC0DE0000u | (0x44u + static_cast<uint32_t>(r)); }

}  // namespace

BootedBoard::BootedBoard() : board_(elf_path()) {
    if (!board_.run_to("main", 200000)) throw std::runtime_error("the image did not reach main");
    if (const char* p = std::getenv("BRINDLE_FUZZ_BLOCKS"); p && *p) blocks_file_ = p;
    // Coverage from the image's code only: the ROM's stubs and the board's own code say nothing
    // about the firmware's paths.
    coverage_ = board_.add_block_hook([this](uint32_t addr, uint32_t size) {
        if (!sim::map::kFlash.contains(addr)) return;
        on_block(addr);
        if (!blocks_file_.empty()) blocks_.emplace(addr, size);
    });
    ram_writes_ = board_.add_probe(
        sim::Probes::Access::Write, sim::map::kRamBase, kRamEnd - 1, [this](uint32_t a, unsigned w, uint32_t) {
            // Stores by the routine under test: anything not wholly below the
            // call's stack pointer is a write into memory it does not own.
            if (call_sp_ != 0 && (a + w > call_sp_) && !(may_write_ != 0 && a >= may_write_ && a + w <= may_write_ + 4))
                stray_writes_.push_back(a);
        });
    board_.clear_logs();
}

BootedBoard::~BootedBoard() {
    if (blocks_file_.empty()) return;
    if (std::FILE* f = std::fopen(blocks_file_.c_str(), "w")) {
        for (const auto& [addr, size] : blocks_) std::fprintf(f, "%u %u\n", addr, size);
        std::fclose(f);
    }
}

void BootedBoard::on_block(uint32_t addr) {
    const uint32_t cur = (addr >> 1) * 0x9E3779B1u >> 18;  // 14-bit hash of the block's address
    const uint32_t i = (cur ^ prev_block_) & (kEdgeCounters - 1);
    if (g_image_edges[i] != 0xFF) ++g_image_edges[i];
    prev_block_ = cur >> 1;
}

CallResult BootedBoard::call(std::string_view symbol, const std::vector<uint32_t>& args, uint64_t max_cycles,
                             std::string_view may_write) {
    sim::Board& b = board_;
    CallResult out;
    const uint32_t pc = b.pc(), sp0 = b.reg(UC_ARM_REG_SP), lr = b.reg(UC_ARM_REG_LR);
    uint32_t sp = sp0 & ~7u;
    if (args.size() > 4) {
        const auto extra = static_cast<uint32_t>(args.size() - 4);
        sp = (sp - 4 * extra) & ~7u;
        for (uint32_t i = 0; i < extra; ++i) b.write32(sp + 4 * i, args[4 + i]);
    }
    for (size_t i = 0; i < 4 && i < args.size(); ++i) b.set_reg(UC_ARM_REG_R0 + static_cast<int>(i), args[i]);
    for (int r = 0; r < 8; ++r) b.set_reg(UC_ARM_REG_R4 + r, marker(r));
    b.set_reg(UC_ARM_REG_SP, sp);
    b.set_reg(UC_ARM_REG_LR, sim::Rom::kCallReturn | 1u);
    b.set_reg(UC_ARM_REG_PC, sym(symbol) | 1u);
    stray_writes_.clear();
    may_write_ = may_write.empty() ? 0 : sym(may_write);
    prev_block_ = 0;
    call_sp_ = sp;

    const sim::StopReason why = b.run_for(max_cycles);
    call_sp_ = 0;
    out.r0 = b.reg(UC_ARM_REG_R0);
    if (why != sim::StopReason::CallReturned) {
        out.fault = std::string(symbol) + " did not return within " + std::to_string(max_cycles) + " cycles; core at " +
                    b.image().describe(b.pc()) + ", " + sim::to_string(b.parked());
    } else {
        for (int r = 0; r < 8 && out.fault.empty(); ++r)
            if (b.reg(UC_ARM_REG_R4 + r) != marker(r))
                out.fault = std::string(symbol) + " returned with r" + std::to_string(4 + r) + " changed to " +
                            hex(b.reg(UC_ARM_REG_R4 + r));
        if (out.fault.empty() && b.reg(UC_ARM_REG_SP) != sp)
            out.fault = std::string(symbol) + " returned with the stack pointer at " + hex(b.reg(UC_ARM_REG_SP)) +
                        ", called with " + hex(sp);
        if (out.fault.empty() && !stray_writes_.empty())
            out.fault = std::string(symbol) + " wrote RAM at " + hex(stray_writes_.front()) +
                        ", at or above the stack pointer of its call (" + hex(sp) + ")";
    }
    if (!out.fault.empty()) return out;  // the caller reports it and stops; the core stays as it is
    b.set_reg(UC_ARM_REG_SP, sp0);
    b.set_reg(UC_ARM_REG_LR, lr);
    b.set_reg(UC_ARM_REG_PC, pc | 1u);
    return out;
}

}  // namespace brindle::fuzz
