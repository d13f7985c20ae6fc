/*
 * Serves loads and stores in the system control space by finding a table row and calling its read
 * or write handler. Width checks and byte-lane shifts come first, so handlers work on aligned
 * words, and a write also gets a mask of the bytes it covers. Interrupt, priority and fault state
 * lives in the exception model and timer state in SysTick; the plain control registers are stored
 * here. The debugger's view shares the read handlers, so the read that clears COUNTFLAG is singled
 * out in read_at(). Writes to the interrupt and priority registers tell the owner once the model
 * is updated.
 */
#include "sim/cpu/scs.h"

#include <algorithm>
#include <array>
#include <string>

namespace brindle::sim {

using namespace scs;

namespace {
// Identification of the core: a Cortex-M4 revision r0p1, and its floating-point unit (single
// precision, with square root and divide, fused multiply-add, default-NaN and flush-to-zero).
constexpr uint32_t kCpuidValue = 0x410FC241, kMvfr0Value = 0x10110021, kMvfr1Value = 0x11000011;
constexpr uint32_t kCcrReset = ccr::kStkAlign;                   // 8-byte stack alignment on entry
constexpr uint32_t kFpccrReset = fpccr::kAspen | fpccr::kLspen;  // automatic, lazy FP state preservation
// Bits 0 to 6 and the top two stay zero, so the table base is a multiple of 128: writing
// 0x080040C4 leaves 0x08004080.
constexpr uint32_t kVtorWritable = 0x3FFFFF80;
constexpr uint32_t kScrWritable = 0x16;  // SLEEPONEXIT, SLEEPDEEP, SEVONPEND
constexpr uint32_t kFpdscrWritable = 0x07C00000;

// 0xFF in each byte an access covers, placed by its offset in the word: offset 0xD2A, width 2
// gives 0xFFFF0000. Width 4 has its own case because shifting a 32-bit value by 32 is undefined.
uint32_t lane_mask(uint32_t offset, unsigned width) {
    const uint32_t bytes = width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
    return bytes << (8 * (offset & 3));
}
}  // namespace

// The widths column decides what a write handler can meet: a kWord row gets lanes of all ones, a
// kAnyWidth row may get part of a word. A row using rd_plain and wr_plain also needs its offset in
// plain(), or it reads as zero and drops writes.
std::span<const Scs::Register> Scs::registers() {
    static const std::array<Register, 34> kRegisters = {{
        {kIctr, 4, "ICTR", kWord, &Scs::rd_ictr, &Scs::wr_ignore},
        {kActlr, 4, "ACTLR", kWord, &Scs::rd_plain, &Scs::wr_plain},
        {kSystCsr, 4, "SYST_CSR", kWord, &Scs::rd_syst, &Scs::wr_syst},
        {kSystRvr, 4, "SYST_RVR", kWord, &Scs::rd_syst, &Scs::wr_syst},
        {kSystCvr, 4, "SYST_CVR", kWord, &Scs::rd_syst, &Scs::wr_syst},
        {kSystCalib, 4, "SYST_CALIB", kWord, &Scs::rd_syst, &Scs::wr_ignore},
        {kIser, 0x40, "NVIC_ISER", kAnyWidth, &Scs::rd_lines, &Scs::wr_lines},
        {kIcer, 0x40, "NVIC_ICER", kAnyWidth, &Scs::rd_lines, &Scs::wr_lines},
        {kIspr, 0x40, "NVIC_ISPR", kAnyWidth, &Scs::rd_lines, &Scs::wr_lines},
        {kIcpr, 0x40, "NVIC_ICPR", kAnyWidth, &Scs::rd_lines, &Scs::wr_lines},
        {kIabr, 0x40, "NVIC_IABR", kAnyWidth, &Scs::rd_lines, &Scs::wr_ignore},
        {kIpr, 0x1F0, "NVIC_IPR", kAnyWidth, &Scs::rd_prio, &Scs::wr_prio},
        {kCpuid, 4, "CPUID", kWord, &Scs::rd_const, &Scs::wr_ignore},
        {kIcsr, 4, "ICSR", kWord, &Scs::rd_icsr, &Scs::wr_icsr},
        {kVtor, 4, "VTOR", kWord, &Scs::rd_plain, &Scs::wr_plain},
        {kAircr, 4, "AIRCR", kWord, &Scs::rd_aircr, &Scs::wr_aircr},
        {kScr, 4, "SCR", kWord, &Scs::rd_plain, &Scs::wr_plain},
        {kCcr, 4, "CCR", kWord, &Scs::rd_plain, &Scs::wr_plain},
        {kShpr1, 4, "SHPR1", kAnyWidth, &Scs::rd_prio, &Scs::wr_prio},
        {kShpr2, 4, "SHPR2", kAnyWidth, &Scs::rd_prio, &Scs::wr_prio},
        {kShpr3, 4, "SHPR3", kAnyWidth, &Scs::rd_prio, &Scs::wr_prio},
        {kShcsr, 4, "SHCSR", kWord, &Scs::rd_shcsr, &Scs::wr_shcsr},
        {kCfsr, 4, "CFSR", kAnyWidth, &Scs::rd_fault, &Scs::wr_fault},
        {kHfsr, 4, "HFSR", kWord, &Scs::rd_fault, &Scs::wr_fault},
        {kDfsr, 4, "DFSR", kWord, &Scs::rd_fault, &Scs::wr_fault},
        {kMmfar, 4, "MMFAR", kWord, &Scs::rd_fault, &Scs::wr_fault},
        {kBfar, 4, "BFAR", kWord, &Scs::rd_fault, &Scs::wr_fault},
        {kAfsr, 4, "AFSR", kWord, &Scs::rd_zero, &Scs::wr_ignore},
        {kCpacr, 4, "CPACR", kWord, &Scs::rd_plain, &Scs::wr_plain},
        {kStir, 4, "STIR", kWord, &Scs::rd_zero, &Scs::wr_stir},
        {kFpccr, 4, "FPCCR", kWord, &Scs::rd_plain, &Scs::wr_plain},
        {kFpcar, 4, "FPCAR", kWord, &Scs::rd_plain, &Scs::wr_plain},
        {kFpdscr, 4, "FPDSCR", kWord, &Scs::rd_plain, &Scs::wr_plain},
        {kMvfr0, 8, "MVFR", kWord, &Scs::rd_const, &Scs::wr_ignore},
    }};
    return kRegisters;
}

// Matches any byte within a row's span, not just its first offset, so 0x405 finds NVIC_IPR.
const Scs::Register* Scs::find(uint32_t offset) {
    for (const Register& r : registers())
        if (offset >= r.offset && offset < r.offset + r.bytes) return &r;
    return nullptr;
}

// The row is looked up by aligned word, then the width is tested as a bit of widths. A halfword at
// 0xD2A passes (CFSR, any width); one at 0xD29 fails on alignment, and one at 0xD08 fails because
// VTOR takes words alone.
bool Scs::answers(uint32_t offset, unsigned width) {
    const Register* r = find(offset & ~3u);
    return r && (r->widths & width) && offset % width == 0;
}

std::string Scs::register_name(uint32_t offset) const {
    const Register* r = find(offset);
    if (!r) return {};
    if (r->bytes == 4) return r->name;
    // Array words are numbered from the start of their row: 0x404 is NVIC_IPR1, and 0xF44 is
    // MVFR1.
    return r->name + std::to_string((offset - r->offset) / 4);
}

std::vector<RegisterInfo> Scs::register_list() const {
    std::vector<RegisterInfo> out;
    for (const Register& r : registers()) {
        uint32_t words = r.bytes / 4;
        // One bit a line in the enable, pending and active arrays, one byte a line in the priorities.
        if (r.read == &Scs::rd_lines) words = std::min(words, (m_.irq_lines() + 31) / 32);
        // Both counts round up, so a partly used last word is listed: 40 lines give 2 words in
        // each bit array and 10 priority words.
        if (r.offset == scs::kIpr) words = std::min(words, (m_.irq_lines() + 3) / 4);
        for (uint32_t w = 0; w < words; ++w) out.push_back({r.offset + 4 * w, register_name(r.offset + 4 * w)});
    }
    return out;
}

Scs::Scs(ExceptionModel& model, SysTick& systick, Owner owner) : m_(model), st_(systick), owner_(std::move(owner)) {
    // The members start at zero, which is not the reset value of CCR and FPCCR, so construction
    // goes through reset().
    reset();
}

// Restores the registers stored here and nothing else; the exception model and SysTick are not
// touched.
void Scs::reset() {
    vtor_ = scr_ = cpacr_ = fpcar_ = fpdscr_ = actlr_ = 0;
    ccr_ = kCcrReset;
    fpccr_ = kFpccrReset;
}

uint32_t Scs::read_at(uint32_t offset, unsigned width) {
    if (!answers(offset, width)) return 0;
    const uint32_t aligned = offset & ~3u;
    uint32_t word;
    if (aligned == kSystCsr)
        word = st_.csr();  // reading clears COUNTFLAG
    else
        word = peek(aligned);
    // Brings the addressed bytes down to bit 0: a byte read at 0xD29 shifts CFSR right by 8 and
    // keeps 8 bits, which is BFSR.
    word >>= 8 * (offset & 3);
    return width >= 4 ? word : word & ((1u << (8 * width)) - 1);
}

// Takes any offset and returns the whole aligned word around it, with no width check.
uint32_t Scs::peek(uint32_t offset) const {
    const Register* r = find(offset & ~3u);
    return r ? (this->*(r->read))(offset & ~3u) : 0;  // reserved space reads as zero
}

void Scs::write_at(uint32_t offset, unsigned width, uint32_t value) {
    if (!answers(offset, width)) return;
    const uint32_t aligned = offset & ~3u;
    const uint32_t lanes = lane_mask(offset, width);
    // The value moves up to its place in the word and stray upper bits are cut off: byte 0x82 at
    // 0xD29 becomes 0x00008200 with lanes 0x0000FF00. Handlers rely on v being zero outside lanes.
    const uint32_t v = (value << (8 * (offset & 3))) & lanes;
    if (const Register* r = find(aligned)) (this->*(r->write))(aligned, v, lanes);
}

// --- reads ---------------------------------------------------------------------------------------

uint32_t Scs::rd_ictr(uint32_t) const { return (m_.irq_lines() + 31) / 32 - 1; }

uint32_t Scs::rd_const(uint32_t off) const {
    switch (off) {
        case kCpuid: return kCpuidValue;
        case kMvfr0: return kMvfr0Value;
        case kMvfr1: return kMvfr1Value;
        default: return 0;
    }
}

// Uses csr_peek() because peek() also comes through here and must leave COUNTFLAG as it is.
uint32_t Scs::rd_syst(uint32_t off) const {
    switch (off) {
        case kSystCsr: return st_.csr_peek();
        case kSystRvr: return st_.rvr();
        case kSystCvr: return st_.cvr();
        case kSystCalib: return SysTick::kCalib;
        default: return 0;
    }
}

uint32_t Scs::rd_lines(uint32_t off) const {
    const uint32_t group = (off & 0x7F) / 4;  // 32 lines per word
    const uint32_t kind = off & ~0x7Fu;
    uint32_t v = 0;
    for (unsigned b = 0; b < 32; ++b) {
        const unsigned line = group * 32 + b;
        if (line >= m_.irq_lines()) break;
        const unsigned e = exc::kFirstIrq + line;
        bool on = false;
        if (kind == kIser || kind == kIcer) on = m_.enabled_line(line);
        if (kind == kIspr || kind == kIcpr) on = m_.pending(e);
        if (kind == kIabr) on = m_.active(e);
        v |= uint32_t{on} << b;
    }
    return v;
}

unsigned Scs::prio_exception(uint32_t byte_off) const {
    if (byte_off >= kIpr && byte_off < kIpr + 0x1F0) {
        const unsigned line = byte_off - kIpr;
        return line < m_.irq_lines() ? exc::kFirstIrq + line : 0;
    }
    if (byte_off >= kShpr1 && byte_off < kShpr3 + 4) {
        const unsigned e = exc::kMemManage + (byte_off - kShpr1);
        // Only MemManage, BusFault, UsageFault, SVCall, DebugMonitor, PendSV and SysTick have one.
        const bool implemented = e <= exc::kUsageFault || e == exc::kSvCall || e == exc::kDebugMonitor ||
                                 e == exc::kPendSv || e == exc::kSysTick;
        return implemented ? e : 0;
    }
    return 0;
}

uint32_t Scs::rd_prio(uint32_t off) const {
    uint32_t v = 0;
    for (unsigned b = 0; b < 4; ++b)
        if (unsigned e = prio_exception(off + b)) v |= uint32_t{m_.priority_field(e)} << (8 * b);
    return v;
}

uint32_t Scs::rd_icsr(uint32_t) const {
    // VECTACTIVE is IPSR: 0 in thread mode, even with an exception active (CCR.NONBASETHRDENA).
    uint32_t v = owner_.current ? owner_.current() & icsr::kVectActiveMask : 0;
    if (m_.ret_to_base()) v |= icsr::kRetToBase;
    v |= (m_.highest_pending() << icsr::kVectPendingShift) & icsr::kVectPendingMask;
    if (m_.isr_pending()) v |= icsr::kIsrPending;
    if (m_.pending(exc::kSysTick)) v |= icsr::kPendStSet;
    if (m_.pending(exc::kPendSv)) v |= icsr::kPendSvSet;
    if (m_.pending(exc::kNmi)) v |= icsr::kNmiPendSet;
    return v;
}

// The upper half reads as 0xFA05, not the write key 0x05FA, so writing a read value straight back
// is ignored by wr_aircr().
uint32_t Scs::rd_aircr(uint32_t) const { return aircr::kVectKeyStat | (m_.prigroup() << aircr::kPrigroupShift); }

// The one mapping from offset to stored register, shared by rd_plain() and wr_plain(); null for an
// offset not held here.
uint32_t* Scs::plain(uint32_t off) {
    switch (off) {
        case kActlr: return &actlr_;
        case kVtor: return &vtor_;
        case kScr: return &scr_;
        case kCcr: return &ccr_;
        case kCpacr: return &cpacr_;
        case kFpccr: return &fpccr_;
        case kFpcar: return &fpcar_;
        case kFpdscr: return &fpdscr_;
        default: return nullptr;
    }
}

uint32_t Scs::rd_plain(uint32_t off) const {
    // The cast lets the const read share plain(); nothing is written through the pointer.
    uint32_t* p = const_cast<Scs*>(this)->plain(off);
    return p ? *p : 0;
}

uint32_t Scs::rd_fault(uint32_t off) const {
    const FaultStatus& s = m_.status();
    switch (off) {
        case kCfsr: return s.cfsr;
        case kHfsr: return s.hfsr;
        case kDfsr: return s.dfsr;
        case kMmfar: return s.mmfar;
        case kBfar: return s.bfar;
        default: return 0;
    }
}

// --- writes --------------------------------------------------------------------------------------

void Scs::wr_syst(uint32_t off, uint32_t v, uint32_t lanes) {
    // CSR and RVR keep the bytes outside lanes, and CSR's old value is taken with csr_peek() so
    // that a write does not clear COUNTFLAG by reading.
    switch (off) {
        case kSystCsr: st_.write_csr((st_.csr_peek() & ~lanes) | v); break;
        case kSystRvr: st_.write_rvr((st_.rvr() & ~lanes) | v); break;
        case kSystCvr: st_.write_cvr(v); break;
        default: break;
    }
}

void Scs::wr_lines(uint32_t off, uint32_t v, uint32_t) {
    const uint32_t group = (off & 0x7F) / 4;
    const uint32_t kind = off & ~0x7Fu;
    for (unsigned b = 0; b < 32; ++b) {
        const unsigned line = group * 32 + b;
        if (line >= m_.irq_lines()) break;
        // A zero bit changes nothing in any of these arrays, so bytes outside a narrow write,
        // which are zero in v, need no lanes check.
        if (!((v >> b) & 1)) continue;
        const unsigned e = exc::kFirstIrq + line;
        if (kind == kIser) m_.enable_line(line, true);
        if (kind == kIcer) m_.enable_line(line, false);
        if (kind == kIspr) m_.set_pending(e, true);
        if (kind == kIcpr) m_.set_pending(e, false);
    }
    changed();
}

void Scs::wr_prio(uint32_t off, uint32_t v, uint32_t lanes) {
    for (unsigned b = 0; b < 4; ++b) {
        // Zero is a valid priority, so lanes, not the value, must tell which bytes were written;
        // without this a byte write would zero its three neighbours.
        if (!((lanes >> (8 * b)) & 0xFF)) continue;
        if (unsigned e = prio_exception(off + b)) m_.set_priority_field(e, static_cast<uint8_t>(v >> (8 * b)));
    }
    changed();
}

// The set bits act before the clear bits, so a write with both for PendSV or SysTick ends with the
// clear.
void Scs::wr_icsr(uint32_t, uint32_t v, uint32_t) {
    if (v & icsr::kNmiPendSet) m_.set_pending(exc::kNmi, true);
    if (v & icsr::kPendSvSet) m_.set_pending(exc::kPendSv, true);
    if (v & icsr::kPendSvClr) m_.set_pending(exc::kPendSv, false);
    if (v & icsr::kPendStSet) m_.set_pending(exc::kSysTick, true);
    if (v & icsr::kPendStClr) m_.set_pending(exc::kSysTick, false);
    changed();
}

void Scs::wr_aircr(uint32_t, uint32_t v, uint32_t lanes) {
    // Writes without the key in the upper half are ignored.
    if ((lanes & aircr::kKeyMask) != aircr::kKeyMask || (v & aircr::kKeyMask) != aircr::kVectKey) return;
    // 0x05FA0304 carries the key, sets PRIGROUP to 3 and asks for a reset; the reset request comes
    // last, after the new grouping is in the model.
    m_.set_prigroup((v & aircr::kPrigroupMask) >> aircr::kPrigroupShift);
    changed();
    if ((v & aircr::kSysResetReq) && owner_.reset_request) owner_.reset_request();
}

void Scs::wr_shcsr(uint32_t, uint32_t v, uint32_t lanes) {
    m_.write_shcsr((m_.shcsr() & ~lanes) | v);
    changed();
}

void Scs::wr_plain(uint32_t off, uint32_t v, uint32_t lanes) {
    uint32_t* p = plain(off);
    if (!p) return;
    // Bits outside the mask keep their stored value instead of becoming zero; the written value is
    // not rejected because of them.
    uint32_t writable = 0xFFFFFFFF;
    switch (off) {
        case kVtor: writable = kVtorWritable; break;
        case kScr: writable = kScrWritable; break;
        case kCcr: writable = ccr::kWritable; break;
        case kCpacr: writable = cpacr::kWritable; break;
        case kFpccr: writable = fpccr::kWritable; break;
        case kFpcar: writable = ~7u; break;
        case kFpdscr: writable = kFpdscrWritable; break;
        case kActlr: writable = 0x307; break;
        default: break;
    }
    const uint32_t m = lanes & writable;
    *p = (*p & ~m) | (v & m);
    // CCR's trap bits and CPACR's grant decide which instruction checks can apply, so the owner is
    // told of a write to either.
    if (off == kCcr || off == kCpacr) changed();
}

// The status registers clear the bits written as one, so a byte write to CFSR leaves flags in its
// other bytes alone. The address registers are replaced whole, which needs no merge since their
// rows take words alone.
void Scs::wr_fault(uint32_t off, uint32_t v, uint32_t) {
    FaultStatus& s = m_.status();
    switch (off) {
        case kCfsr: s.cfsr &= ~(v & cfsr::kWritable); break;  // write one to clear
        case kHfsr: s.hfsr &= ~(v & hfsr::kWritable); break;
        case kDfsr: s.dfsr &= ~(v & dfsr::kWritable); break;
        case kMmfar: s.mmfar = v; break;
        case kBfar: s.bfar = v; break;
        default: break;
    }
}

// Pends the line named in the low nine bits; a number beyond the core's lines pends nothing.
// Privilege is not looked at here: PpbGuard::lets_through() tests CCR.USERSETMPEND for
// unprivileged writes.
void Scs::wr_stir(uint32_t, uint32_t v, uint32_t) {
    const unsigned line = v & 0x1FF;
    if (line < m_.irq_lines()) m_.set_pending(exc::kFirstIrq + line, true);
    changed();
}

}  // namespace brindle::sim
