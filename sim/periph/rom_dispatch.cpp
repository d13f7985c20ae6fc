// Entering a ROM service's slot: its arguments read as AAPCS passes them, the call logged, the
// service's action (periph/rom_calls.h) run at the time of its entry instruction, its result in r0;
// and a call of a service table entry the board does not provide.
// Members of Board (sim/board.h), kept in a file of their own by what they do.
#include "sim/board.h"

namespace brindle::sim {

void Board::on_rom_slot(uint32_t addr) {
    const int idx = rom_.service_at(addr);
    if (idx < 0) return;  // the second instruction of a slot
    const RomService& svc = rom_.services()[idx];
    // The first four arguments are in r0-r3, the rest on the stack (AAPCS).
    static constexpr int kArgRegs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_SP};
    uint32_t regs[5] = {};
    core_.regs(kArgRegs, regs, svc.nargs > 4 ? 5 : static_cast<int>(svc.nargs));
    uint32_t args[8] = {};
    for (unsigned i = 0; i < svc.nargs && i < 4; ++i) args[i] = regs[i];
    for (unsigned i = 4; i < svc.nargs && i < 8; ++i) args[i] = core_.read32(regs[4] + 4 * (i - 4));
    // The service acts when its entry instruction starts, in block mode as in exact mode (which
    // charges an instruction after this hook has run).
    uint32_t r = 0;
    {
        // Board time is the entry instruction's while the service acts; what the service costs
        // is added to the block's.
        const Clock::At at{clock(), block_clock_.insn_time(addr, exact_.on())};
        if (logs_.on)
            logs_.rom.push_back(
                RomCall{logs_.next_seq(), clock().now(), svc.name, std::vector<uint32_t>(args, args + svc.nargs)});
        run_.wait_base =
            svc.code == RomCode::WaitForTransmitRoomThenStore ? std::optional<uint32_t>(regs[0]) : std::nullopt;
        serving_ = true;
        struct EndOfService {
            bool& serving;
            ~EndOfService() { serving = false; }
        } end_of_service{serving_};
        r = svc.act(*this, args);
        bus_.sync_gates();  // a service may have switched a clock
    }
    if (svc.returns) core_.set_reg(UC_ARM_REG_R0, r);
    if (exceptions_.fault_pending()) {
        uncount_from(addr);
        stop_before(addr);
    }
}

void Board::on_missing_service(uint32_t addr) {
    // A service table entry the board does not provide was called: it returns 0 and does nothing.
    auto call = rom_.missing_call(addr);
    if (!call) return;
    core_.set_reg(UC_ARM_REG_R0, 0);
    if (unmodelled_.policy() == UnmodelledPolicy::Ignore) return;
    call->pc = core_.reg(UC_ARM_REG_LR) & ~1u;
    note_unmodelled(std::move(*call), block_clock_.insn_time(addr, exact_.on()));
}

}  // namespace brindle::sim
