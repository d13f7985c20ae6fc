#pragma once
// The data watchpoint and trace unit's cycle counter, and the debug register that gates it.
//
// DWT_CYCCNT counts core cycles (board time) while both DEMCR.TRCENA (the global enable of the
// trace and watchpoint blocks) and DWT_CTRL.CYCCNTENA are set; it is 32 bits wide and wraps. It
// can be written (usually cleared) at any time. DEMCR lives in the system control space page,
// served by another model: that model hands DEMCR reads and writes to demcr()/write_demcr().
// Both pages' registers are tables of rows, as the peripherals' are.
// The counter is kept as a value at a moment plus the time since, so it costs nothing while it runs.
#include <cstdint>

#include "sim/periph/peripheral.h"
#include "sim/periph/register_table.h"

namespace brindle::sim {

class Dwt : public Peripheral {
public:
    static constexpr uint32_t kBase = 0xE0001000;
    // Register offsets in the DWT page.
    static constexpr uint32_t kCtrl = 0x000, kCyccnt = 0x004, kCpicnt = 0x008, kExccnt = 0x00C, kSleepcnt = 0x010,
                              kLsucnt = 0x014, kFoldcnt = 0x018, kPcsr = 0x01C;
    // Comparator n: DWT_COMPn, DWT_MASKn and DWT_FUNCTIONn at these offsets from 0x20 + 16 n.
    static constexpr unsigned kComparators = 4;
    static constexpr uint32_t kCompBase = 0x020, kCompStride = 0x10;
    static constexpr uint32_t kCompComp = 0x0, kCompMask = 0x4, kCompFunction = 0x8;
    // DWT_CTRL: NUMCOMP in bits 31:28 (read-only), the enables and tap selections below bit 23.
    static constexpr uint32_t kCtrlCyccntena = 1u << 0;
    static constexpr uint32_t kCtrlReset = uint32_t{kComparators} << 28;
    static constexpr uint32_t kCtrlWritable = 0x007F1FFF;
    // DEMCR, at this offset in the system control space page.
    static constexpr uint32_t kDemcrOffset = 0xDFC;
    static constexpr uint32_t kDemcrTrcena = 1u << 24;
    static constexpr uint32_t kDemcrWritable = 0x010F07F1;  // TRCENA, MON_*, VC_* bits

    explicit Dwt(const PeripheralOwner& board);
    void reset() override;

    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    bool time_varying(uint32_t offset) const override { return offset == kCyccnt && counting(); }
    std::string register_name(uint32_t offset) const override { return regs_.label(offset); }
    std::vector<RegisterInfo> register_list() const override { return regs_.list(); }

    // The debug registers this block owns in the system control space page (DEMCR), by their
    // offset in that page.
    uint32_t demcr() const { return scs_regs_.get(kDemcrOffset); }
    void write_demcr(uint32_t value);
    std::string scs_register_name(uint32_t scs_offset) const { return scs_regs_.label(scs_offset); }
    std::vector<RegisterInfo> scs_register_list() const { return scs_regs_.list(); }

    bool counting() const { return counting_with(demcr(), regs_.get(kCtrl)); }
    uint32_t cyccnt() const;

private:
    static std::span<const RegisterRow<Dwt>> registers();
    static std::span<const RegisterRow<Dwt>> scs_registers();
    static bool counting_with(uint32_t demcr, uint32_t ctrl) {
        return (demcr & kDemcrTrcena) && (ctrl & kCtrlCyccntena);
    }
    // Side effects of register accesses.
    uint32_t read_cyccnt() const { return cyccnt(); }
    void wrote_cyccnt(uint32_t, uint32_t);
    void wrote_ctrl(uint32_t, uint32_t before) { settle(counting_with(demcr(), before)); }
    void wrote_demcr(uint32_t, uint32_t before) { settle(counting_with(before, regs_.get(kCtrl))); }
    // Folds the cycles counted so far into the stored count after an enable changed.
    void settle(bool was_counting);

    const PeripheralOwner* board_;
    // The stored DWT_CYCCNT is the count at since_ (or now, when not counting). The comparators'
    // registers are held only: nothing watches them.
    RegisterTable<Dwt> regs_;
    RegisterTable<Dwt> scs_regs_;
    uint64_t since_ = 0;
};

// The system control space page as the bus sees it: the SCS model's registers, except DEMCR,
// which belongs to the debug block and is served by the DWT model.
class ScsWithDemcr : public Peripheral {
public:
    ScsWithDemcr(Peripheral& scs, Dwt& dwt) : scs_(&scs), dwt_(&dwt) {}
    // A view of two models, each reset with its owner (the SCS with the exception unit, the DWT
    // with the board's peripherals): nothing of its own.
    void reset() override {}
    uint32_t read(uint32_t offset, unsigned width) override {
        return offset == Dwt::kDemcrOffset ? dwt_->demcr() : scs_->read(offset, width);
    }
    void write(uint32_t offset, unsigned width, uint32_t value) override {
        if (offset == Dwt::kDemcrOffset)
            dwt_->write_demcr(value);
        else
            scs_->write(offset, width, value);
    }
    // Accesses reach the SCS model at their own address and width (the priority registers are
    // byte-accessible); DEMCR answers words only, like the system control block's registers.
    uint32_t read_at(uint32_t offset, unsigned width) override {
        if ((offset & ~3u) != Dwt::kDemcrOffset) return scs_->read_at(offset, width);
        return width == 4 && offset == Dwt::kDemcrOffset ? dwt_->demcr() : 0;
    }
    void write_at(uint32_t offset, unsigned width, uint32_t value) override {
        if ((offset & ~3u) != Dwt::kDemcrOffset)
            scs_->write_at(offset, width, value);
        else if (width == 4 && offset == Dwt::kDemcrOffset)
            dwt_->write_demcr(value);
    }
    uint32_t peek(uint32_t offset) override { return offset == Dwt::kDemcrOffset ? dwt_->demcr() : scs_->peek(offset); }
    bool time_varying(uint32_t offset) const override { return scs_->time_varying(offset); }
    std::string register_name(uint32_t offset) const override {
        std::string debug = dwt_->scs_register_name(offset);
        return debug.empty() ? scs_->register_name(offset) : debug;
    }
    std::vector<RegisterInfo> register_list() const override;

private:
    Peripheral* scs_;
    Dwt* dwt_;
};

}  // namespace brindle::sim
