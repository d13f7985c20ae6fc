#pragma once
// The system control space at 0xE000E000 as the core's software sees it: the interrupt controller
// (enable, pending, active and priority registers, software trigger), the system control block
// (ICSR, VTOR, AIRCR, SCR, CCR, the system handler priorities and state, fault status and address
// registers, CPACR), SysTick and the floating-point context control. Each register is a row of a
// table: offset, name, the access widths it answers, and how a read and a write act on the
// exception model.
//
// Access widths: every register answers aligned words. The interrupt controller's enable, pending
// and active arrays, the priority bytes (NVIC_IPR, SHPR1-3) and the fault status register (CFSR,
// whose bytes and halfwords are MMFSR, BFSR and UFSR) also answer bytes and halfwords at their own
// address. The architecture leaves other widths unpredictable: here such a read gives zero and has
// no side effect, and such a write is ignored (what QEMU's Cortex-M4 does in the interrupt
// controller and system control block; its SysTick raises a BusFault instead).
#include <cstdint>
#include <functional>
#include <span>

#include "sim/cpu/exception_model.h"
#include "sim/cpu/systick.h"
#include "sim/periph/peripheral.h"

namespace brindle::sim {

namespace scs {
inline constexpr uint32_t kIctr = 0x004, kActlr = 0x008;
inline constexpr uint32_t kSystCsr = 0x010, kSystRvr = 0x014, kSystCvr = 0x018, kSystCalib = 0x01C;
inline constexpr uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280, kIabr = 0x300, kIpr = 0x400;
inline constexpr uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C, kScr = 0xD10, kCcr = 0xD14,
                          kShpr1 = 0xD18, kShpr2 = 0xD1C, kShpr3 = 0xD20, kShcsr = 0xD24, kCfsr = 0xD28, kHfsr = 0xD2C,
                          kDfsr = 0xD30, kMmfar = 0xD34, kBfar = 0xD38, kAfsr = 0xD3C, kCpacr = 0xD88;
inline constexpr uint32_t kStir = 0xF00, kFpccr = 0xF34, kFpcar = 0xF38, kFpdscr = 0xF3C, kMvfr0 = 0xF40,
                          kMvfr1 = 0xF44;

namespace icsr {
inline constexpr uint32_t kVectActiveMask = 0x1FF, kRetToBase = 1u << 11, kVectPendingShift = 12,
                          kVectPendingMask = 0x1FFu << 12, kIsrPending = 1u << 22, kPendStClr = 1u << 25,
                          kPendStSet = 1u << 26, kPendSvClr = 1u << 27, kPendSvSet = 1u << 28, kNmiPendSet = 1u << 31;
}
namespace aircr {
inline constexpr uint32_t kVectKey = 0x05FAu << 16, kVectKeyStat = 0xFA05u << 16, kKeyMask = 0xFFFFu << 16,
                          kVectReset = 1u << 0, kVectClrActive = 1u << 1, kSysResetReq = 1u << 2, kPrigroupShift = 8,
                          kPrigroupMask = 7u << 8;
}
namespace scr {
inline constexpr uint32_t kSleepOnExit = 1u << 1, kSleepDeep = 1u << 2, kSevOnPend = 1u << 4;
}
namespace ccr {
inline constexpr uint32_t kNonBaseThrdEna = 1u << 0, kUserSetMPend = 1u << 1, kUnalignTrp = 1u << 3, kDiv0Trp = 1u << 4,
                          kBfhfnmign = 1u << 8, kStkAlign = 1u << 9;
inline constexpr uint32_t kWritable = kNonBaseThrdEna | kUserSetMPend | kUnalignTrp | kDiv0Trp | kBfhfnmign | kStkAlign;
}  // namespace ccr
namespace cpacr {
inline constexpr uint32_t kCp10Shift = 20, kCp11Shift = 22, kFull = 3, kPrivileged = 1;
inline constexpr uint32_t kWritable = 0xFu << 20;  // only the floating-point unit (CP10, CP11) exists
}  // namespace cpacr
namespace fpccr {
inline constexpr uint32_t kLspact = 1u << 0, kUser = 1u << 1, kThread = 1u << 3, kHfrdy = 1u << 4, kMmrdy = 1u << 5,
                          kBfrdy = 1u << 6, kMonrdy = 1u << 8, kLspen = 1u << 30, kAspen = 1u << 31;
inline constexpr uint32_t kWritable = kLspact | kUser | kThread | kHfrdy | kMmrdy | kBfrdy | kMonrdy | kLspen | kAspen;
}  // namespace fpccr
}  // namespace scs

class Scs : public Peripheral {
public:
    // What the control space needs of the board.
    struct Owner {
        std::function<void()> reset_request;  // AIRCR.SYSRESETREQ
        std::function<void()> changed;        // pending, enable, priority or mask state changed
        std::function<unsigned()> current;    // the exception the core is handling (IPSR), 0 in thread mode
    };
    Scs(ExceptionModel& model, SysTick& systick, Owner owner);
    void reset() override;

    // Accesses at their own address, at the widths the register answers (see above).
    uint32_t read_at(uint32_t offset, unsigned width) override;
    void write_at(uint32_t offset, unsigned width, uint32_t value) override;
    // A debugger's view: the same values, without side effects (COUNTFLAG stays).
    uint32_t peek(uint32_t offset) const;

    // Peripheral: aligned words (what the debugger's view and logs use).
    uint32_t read(uint32_t offset, unsigned width) override { return read_at(offset, width); }
    void write(uint32_t offset, unsigned width, uint32_t value) override { write_at(offset, width, value); }
    uint32_t peek(uint32_t offset) override { return static_cast<const Scs*>(this)->peek(offset); }
    bool time_varying(uint32_t offset) const override { return offset == scs::kSystCvr || offset == scs::kSystCsr; }
    std::string register_name(uint32_t offset) const override;
    // Of the interrupt controller's arrays, the words of the lines this core has.
    std::vector<RegisterInfo> register_list() const override;

    // Registers the core itself acts on.
    uint32_t vtor() const { return vtor_; }
    uint32_t ccr() const { return ccr_; }
    uint32_t scr() const { return scr_; }
    uint32_t cpacr() const { return cpacr_; }
    uint32_t fpccr() const { return fpccr_; }
    uint32_t fpcar() const { return fpcar_; }
    uint32_t fpdscr() const { return fpdscr_; }
    void set_fpccr(uint32_t v) { fpccr_ = v; }
    void set_fpcar(uint32_t v) { fpcar_ = v & ~7u; }
    // Full or privileged access to the floating-point unit granted in CPACR (inline: asked before
    // every block that starts with a floating-point instruction).
    bool fpu_accessible(bool privileged) const {
        const uint32_t cp10 = (cpacr_ >> scs::cpacr::kCp10Shift) & 3, cp11 = (cpacr_ >> scs::cpacr::kCp11Shift) & 3;
        const auto ok = [privileged](uint32_t f) {
            return f == scs::cpacr::kFull || (f == scs::cpacr::kPrivileged && privileged);
        };
        return ok(cp10) && ok(cp11);
    }

    // Access widths a register answers, one bit a width in bytes.
    static constexpr uint8_t kWord = 4, kAnyWidth = 1 | 2 | 4;
    struct Register {
        uint32_t offset;
        uint32_t bytes;  // span: 4 for one register, more for the arrays
        const char* name;
        uint8_t widths;  // kWord or kAnyWidth
        uint32_t (Scs::*read)(uint32_t offset) const;
        // value is in the register's byte lanes; lanes has 0xFF in each byte that is written.
        void (Scs::*write)(uint32_t offset, uint32_t value, uint32_t lanes);
    };
    static std::span<const Register> registers();
    static const Register* find(uint32_t offset);
    // An access of `width` bytes at offset is one the register answers (aligned to its width).
    static bool answers(uint32_t offset, unsigned width);

private:
    ExceptionModel& m_;
    SysTick& st_;
    Owner owner_;
    uint32_t vtor_ = 0, scr_ = 0, ccr_ = 0, cpacr_ = 0, fpccr_ = 0, fpcar_ = 0, fpdscr_ = 0, actlr_ = 0;

    // One per kind of register in the table.
    uint32_t rd_zero(uint32_t) const { return 0; }
    uint32_t rd_ictr(uint32_t) const;
    uint32_t rd_const(uint32_t off) const;
    uint32_t rd_syst(uint32_t off) const;
    uint32_t rd_lines(uint32_t off) const;  // ISER/ICER, ISPR/ICPR, IABR
    uint32_t rd_prio(uint32_t off) const;   // IPR, SHPR
    uint32_t rd_icsr(uint32_t) const;
    uint32_t rd_aircr(uint32_t) const;
    uint32_t rd_shcsr(uint32_t) const { return m_.shcsr(); }
    uint32_t rd_plain(uint32_t off) const;
    uint32_t rd_fault(uint32_t off) const;

    void wr_ignore(uint32_t, uint32_t, uint32_t) {}
    void wr_syst(uint32_t off, uint32_t v, uint32_t lanes);
    void wr_lines(uint32_t off, uint32_t v, uint32_t lanes);
    void wr_prio(uint32_t off, uint32_t v, uint32_t lanes);
    void wr_icsr(uint32_t, uint32_t v, uint32_t lanes);
    void wr_aircr(uint32_t, uint32_t v, uint32_t lanes);
    void wr_shcsr(uint32_t, uint32_t v, uint32_t lanes);
    void wr_plain(uint32_t off, uint32_t v, uint32_t lanes);
    void wr_fault(uint32_t off, uint32_t v, uint32_t lanes);
    void wr_stir(uint32_t, uint32_t v, uint32_t lanes);

    uint32_t* plain(uint32_t off);
    // The exception whose priority byte sits at this byte offset (IPR or SHPR), or 0.
    unsigned prio_exception(uint32_t byte_off) const;
    void changed() const {
        if (owner_.changed) owner_.changed();
    }
};

}  // namespace brindle::sim
