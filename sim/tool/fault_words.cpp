/*
 * Turns the core's last fault record into lines of text for a run's summary. describe_fault first
 * asks current_fault whether that record still applies, then words the status bits, the fault
 * addresses and the stacked PC, using fault_address_words and code_words to say what lies at each
 * address.
 */
#include "sim/tool/fault_words.h"

#include <fmt/format.h>

#include "sim/cpu/exception_model.h"
#include "sim/cpu/fault_status.h"

namespace brindle::sim::tool {

std::string code_words(const Board& board, uint32_t addr) {
    if (const RomService* svc = board.rom().service_of_code(addr)) return fmt::format("the ROM's {}", svc->name);
    return board.image().describe(addr);
}

std::string fault_address_words(Board& board, uint32_t addr) {
    if (const std::string reg = board.register_name(addr); !reg.empty()) {
        // addr is unsigned, so an address below the block's base wraps to a huge difference and
        // fails the same comparison that rejects one past the page.
        for (const Bus::Block& b : board.register_blocks())
            if (addr - b.base < Bus::kPageSize && !b.clocked)
                return reg +
                       ", whose block's clock is off: an unclocked peripheral does not answer (peripherals are "
                       "clocked on this board through the ROM service RomSysCtlEnablePeripheral)";
        return reg;
    }
    if (const auto region = device_region(addr))
        return fmt::format("no block of registers the board models, in {}", *region);
    return {};
}

const ExceptionUnit::FaultRecord* current_fault(Board& board) {
    const ExceptionUnit& unit = board.exception_unit();
    const auto& rec = unit.last_fault();
    // The record counts only if its lockup flag matches the core's state and, without a lockup,
    // its exception is the one now active. Once the handler has returned, or another exception
    // runs on top of it, the result is null.
    if (!rec || rec->lockup != unit.locked_up() || (!rec->lockup && unit.current() != rec->exception)) return nullptr;
    return &*rec;
}

std::vector<std::string> describe_fault(Board& board) {
    const ExceptionUnit::FaultRecord* rec = current_fault(board);
    std::vector<std::string> out;
    if (!rec) return out;
    const FaultStatus& st = rec->status;
    if (rec->lockup)
        out.push_back(fmt::format("the core locked up (PC reads 0x{:08x}): a fault it could not take, raised in {}",
                                  ExceptionUnit::kLockupAddress, exception_name(rec->raised_in)));
    else
        out.push_back(fmt::format("{}: {} taken from {}", rec->exception == exc::kNmi ? "exception" : "fault",
                                  exception_name(rec->exception), exception_name(rec->raised_in)));
    // The status bits are sticky, so during an NMI they may be left over from an earlier fault.
    if (rec->exception != exc::kNmi || rec->lockup) {
        if (st.cfsr) out.push_back("CFSR: " + describe_bits(cfsr_bits(), st.cfsr));
        if (st.hfsr) out.push_back("HFSR: " + describe_bits(hfsr_bits(), st.hfsr));
        auto address = [&](const char* name, uint32_t addr) {
            const std::string words = fault_address_words(board, addr);
            return words.empty() ? fmt::format("{}: 0x{:08x}", name, addr)
                                 : fmt::format("{}: 0x{:08x}, {}", name, addr, words);
        };
        // MMFAR and BFAR hold a meaningful address only while their valid bit in CFSR is set.
        if (st.cfsr & cfsr::kMmarvalid) out.push_back(address("MMFAR", st.mmfar));
        if (st.cfsr & cfsr::kBfarvalid) out.push_back(address("BFAR", st.bfar));
    }
    if (rec->stacked_pc_known) {
        const std::string where = code_words(board, rec->stacked_pc);
        const std::string hex = fmt::format("0x{:08x}", rec->stacked_pc);
        // Words that are only the address again are dropped, which avoids "PC 0x00000123 in
        // 0x00000123".
        out.push_back(where == hex ? fmt::format("{} PC {}", rec->lockup ? "faulting" : "stacked", hex)
                                   : fmt::format("{} PC {} in {}", rec->lockup ? "faulting" : "stacked", hex, where));
    }
    return out;
}

}  // namespace brindle::sim::tool
