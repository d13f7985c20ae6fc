#include "sim/board.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/format.h>

#include "sim/cpu/armv7m.h"
#include "sim/cpu/fault_locator.h"
#include "sim/cpu/thumb.h"
#include "sim/cpu/thumb_access.h"
#include "sim/elf/flash_image.h"
#include "sim/errors.h"
#include "sim/periph/memory_map.h"

namespace brindle::sim {

const char* to_string(Parked p) {
    switch (p) {
        case Parked::No: return "running";
        case Parked::Nmi: return "NmiSR";
        case Parked::Fault: return "FaultISR";
        case Parked::Default: return "IntDefaultHandler";
        case Parked::AfterMain: return "the runtime's loop after main returned";
        case Parked::Lockup: return "lockup (a fault the core could not take)";
    }
    return "?";
}

namespace {
constexpr unsigned kPriorityBits = 3;  // this chip implements the top three bits of each priority
constexpr uint64_t kNever = EventQueue::kNever;
}  // namespace

Board::Board(const std::string& elf_path, ImageFormat format, uint32_t translation_buffer_bytes)
    : image_(load_image(elf_path, format)),
      core_(translation_buffer_bytes),
      bus_(core_, sysctl_, logs_, block_clock_.clock(), *this),
      exceptions_(
          core_, block_clock_.clock(), memory_map(),
          ExceptionUnit::Services{[this](uint64_t at, std::function<void()> fn) { schedule(at, std::move(fn)); },
                                  [this] {
                                      reset_requested_ = true;
                                      request_stop();
                                  },
                                  [this] { request_stop(); },
                                  [this](uint64_t cycle) {
                                      if (events_.next_time() > cycle) return;
                                      // Events keep their own times: board time is theirs while they run.
                                      const Clock::At at{clock(), std::max(clock().now(), cycle)};
                                      events_.run_due(cycle);
                                  }},
          map::kNumIrqLines, kPriorityBits),
      checks_(core_, exceptions_,
              {[this](uint32_t a, uint32_t n) { return readable(a, n); },
               [this](uint32_t a, FaultCause cause) {
                   uncount_from(a);
                   stop_before(a);
                   exceptions_.pend_fault(cause);
               },
               [this](uint64_t c) { clock().advance(c); }, [this] { flush_code(); },
               [this](uint32_t a) {
                   uncount_from(a);
                   stop_before(a);
               }}),
      blocks_(core_),
      known_(core_, memory_map()),
      warp_(core_),
      probes_(core_, [this] { flush_code(); }),
      records_(probes_, logs_, block_clock_.clock(), stack_),
      debug_points_(core_, probes_,
                    {[this] { flush_code(); },
                     [this](uint32_t a) {
                         if (exact_.on()) return;  // exact mode checks breakpoints itself, in instruction order
                         stop_.raise(StopState::Reason::Breakpoint);
                         uncount_from(a);
                         stop_before(a);
                     },
                     [this] {
                         stop_.raise(StopState::Reason::Watchpoint);
                         request_stop();
                     }}) {
    // Only flash is programmed: every byte the image carries must be stored there (initialised data
    // included, at its load address; the runtime copies it to RAM).
    for (const auto& s : image_.segments()) {
        if (s.bytes.empty()) continue;
        const uint64_t end = uint64_t{s.load_addr} + s.bytes.size();
        if (!map::kFlash.contains(s.load_addr, s.bytes.size()))
            throw ImageError(
                fmt::format("{}: a segment loads at 0x{:08x}-0x{:08x}, outside the board's flash "
                            "(0x{:08x}-0x{:08x}): not an image for this board",
                            elf_path, s.load_addr, end - 1, map::kFlash.base, map::kFlash.last()));
        // Data the start-up code copies to RAM keeps its load image in flash, which must not be
        // where the core reads its vector table at reset (one word per exception number).
        constexpr map::Region kVectorTable{map::kFlash.base, 4 * (exc::kFirstIrq + map::kNumIrqLines)};
        if (s.load_addr != s.virt_addr && kVectorTable.overlaps(s.load_addr, s.bytes.size()))
            throw ImageError(
                fmt::format("{}: the load image of the data at 0x{:08x} lies at 0x{:08x}-0x{:08x}, over "
                            "the vector table (0x{:08x}-0x{:08x})",
                            elf_path, s.virt_addr, s.load_addr, end - 1, kVectorTable.base, kVectorTable.last()));
    }
    exceptions_.on_frame_push = [this](uint32_t addr, uint32_t len) { probes_.frame_pushed(addr, len); };
    exceptions_.on_transition = [this](const TransitionInfo& t) { on_exception_transition(t); };
    map_memory();
    build_models();
    install_hooks();
    reset();
    // An image without the link's symbols (raw flash) has its stack below the initial SP.
    stack_ = image_.stack().value_or(StackRange{map::kRamBase, core_.read32(map::kFlashBase)});
    attachment_ = attach_to_board(*this);
}

Board::~Board() = default;

void Board::map_memory() {
    core_.map(map::kFlashBase, map::kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
    core_.map(map::kRamBase, map::kRamSize, UC_PROT_READ | UC_PROT_WRITE);
    core_.map(map::kRomBase, map::kRomSize, UC_PROT_READ | UC_PROT_EXEC);
}

void Board::build_models() {
    // Built once, for the board's lifetime: a reset resets them in place.
    using namespace map;
    auto& context = static_cast<BoardContext&>(*this);
    for (unsigned p = 0; p < kGpioPorts; ++p) gpio_.push_back(std::make_unique<GpioPort>(p == 5 ? 0x01 : 0x00));
    for (unsigned u = 0; u < kUarts; ++u) uart_.push_back(std::make_unique<Uart>(context, kUartIrqLines[u]));
    timer0_ = std::make_unique<Timer>(context, kTimer0AIrqLine);
    pin_ = std::make_unique<InputPin>(
        context, [this](int64_t ps) { return cycles_from_ps(ps); }, *gpio_.at(InputPin::kPort), *timer0_, sysctl_);
    dwt_ = std::make_unique<Dwt>(context);
    scs_page_ = std::make_unique<ScsWithDemcr>(exceptions_.scs(), *dwt_);

    bus_.attach(kScsBase, *scs_page_, 0, "SCS");
    bus_.attach(Dwt::kBase, *dwt_, 0, "DWT");
    bus_.attach(kSysCtlBase, sysctl_, 0, "SYSCTL");
    for (unsigned p = 0; p < kGpioPorts; ++p)
        bus_.attach(gpio_base(p), *gpio_[p], periph_id(kClassGpio, p), std::string("GPIO") + char('A' + p));
    for (unsigned u = 0; u < kUarts; ++u)
        bus_.attach(uart_base(u), *uart_[u], periph_id(kClassUart, u), "UART" + std::to_string(u));
    bus_.attach(kTimer0Base, *timer0_, periph_id(kClassTimer, 0), "TIMER0");
    // Where the blocks end, for the reports of what the image does beyond them.
    bus_.describe_gaps(kSysCtlBase,
                       {"the board models only the clock registers of the system-control block (reads give 0, "
                        "writes are ignored); peripherals are clocked on this board through the ROM service "
                        "RomSysCtlEnablePeripheral (table 13, entry 6)"});
    for (unsigned u = 1; u < kUarts; ++u) {
        const std::string name = "UART" + std::to_string(u);
        bus_.describe_gaps(uart_base(u),
                           {"a register the board does not model: reads give 0, writes are ignored",
                            {Uart::kDr},
                            name + "'s lines are connected to nothing on this board: what it sends is lost and "
                                   "nothing arrives (only UART0 has a serial line)",
                            "lines not connected"});
    }

    // What a reset of the peripherals resets; the system control space goes with the exception unit.
    models_ = {&sysctl_, dwt_.get(), timer0_.get()};
    for (auto& g : gpio_) models_.push_back(g.get());
    for (auto& u : uart_) models_.push_back(u.get());
}

void Board::install_hooks() {
    hooks_.push_back(core_.add_block_hook(
        [](void* board, uint32_t a, uint32_t s) { static_cast<Board*>(board)->on_block(a, s); }, this));
    hooks_.push_back(
        core_.add_code_hook(rom_.slots().base, rom_.slots().last(), [this](uint32_t a, uint32_t) { on_rom_slot(a); }));
    hooks_.push_back(core_.add_code_hook(Rom::kCallReturn, Rom::kCallReturn + 1, [this](uint32_t a, uint32_t) {
        stop_.raise(StopState::Reason::CallReturned);
        uncount_from(a);
        stop_before(a);
    }));
    hooks_.push_back(core_.add_intr_hook([this](uint32_t intno) { on_interrupt(intno); }));
    invalid_access_hook_ = core_.add_invalid_access_hook([this](const Core::InvalidAccess& a) {
        if (unprivileged_.lets_through(a.addr, a.width, a.write)) return true;
        if (!invalid_access_) invalid_access_ = a;
        return false;
    });
    hooks_.push_back(core_.add_code_hook(Rom::kMissingStubs, Rom::kMissingStubsEnd - 1,
                                         [this](uint32_t a, uint32_t) { on_missing_service(a); }));
    flush_code();
}

void Board::flush_code() {
    core_.flush_translations(map::kFlash.base, map::kFlash.end());
    core_.flush_translations(map::kRom.base, map::kRom.end());
}

void Board::fill_ram(uint8_t byte) {
    std::vector<uint8_t> fill(map::kRamSize, byte);
    core_.write(map::kRamBase, fill.data(), fill.size());
}

void Board::reset_models() {
    // Peripherals come out of reset; which of them the board carries is its configuration and stays.
    events_.clear();  // the models' own events go with their state
    for (Peripheral* m : models_) m->reset();
}

void Board::restart_core() {
    // The core out of reset, in every kind: general registers cleared, thread mode on the main
    // stack from the vector table, nothing pending; code translated again with the hooks wanted.
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) core_.set_reg(r, 0);
    exceptions_.reset();
    unprivileged_.reset();
    exceptions_.load_reset_vector();
    monitor_stale_ = true;  // a reset clears the exclusive monitor
    reset_requested_ = false;
    invalid_access_.reset();
    run_ = {};
    warp_.forget();
    flush_code();
    checks_.update();
}

void Board::reset(ResetKind kind) {
    reset_models();
    if (kind == ResetKind::System) {
        // Around a real chip board time, memory (RAM and what flash holds), the input signal with
        // its next edge, the logs and the serial line's observers go on.
        pin_->resume();
    } else {
        pin_->reset();
        logs_.clear();
        clock().restart();
        stop_.clear();
        core_.write(map::kRomBase, rom_.image().data(), rom_.image().size());
        if (kind == ResetKind::PowerOn) {
            std::vector<uint8_t> blank(map::kFlashSize, 0xFF);
            core_.write(map::kFlashBase, blank.data(), blank.size());
            for (const auto& s : image_.segments()) {
                if (s.bytes.empty()) continue;
                // Initialised data is stored in flash at its load address; the runtime copies it to RAM.
                core_.write(s.load_addr, s.bytes.data(), s.bytes.size());
            }
            // The image is back where a patch was: what was worked out about the patch goes.
            if (std::exchange(code_written_, false)) forget_code();
        } else if (code_written_) {
            // Flash stays as written, but the ROM is back: what was worked out about written code goes.
            forget_code();
        }
    }
    sleep_.reset();
    block_clock_.reset(kind == ResetKind::System);
    restart_core();
}

// ---------------------------------------------------------------------------------------------
// Peripheral access

void Board::bus_fault(uint32_t addr, bool) {
    // A precise bus fault: taken at the next boundary, with the address in BFAR.
    exceptions_.pend_fault(fault::kPreciserr, addr);
    request_stop();
}

bool Board::readable(uint32_t addr, uint32_t len) const {
    return map::kFlash.contains(addr, len) || map::kRam.contains(addr, len) || map::kRom.contains(addr, len);
}

bool Board::writable(uint32_t addr, uint32_t len) const { return map::kRam.contains(addr, len); }

MemoryMap Board::memory_map() const {
    return MemoryMap{[this](uint32_t a, uint32_t n) { return writable(a, n); },
                     [this](uint32_t a, uint32_t n) { return readable(a, n); }};
}

void Board::after_write() {
    // A write may have made an interrupt takeable (a mask opened, a line enabled): look at once.
    if (exceptions_.takeable()) request_stop();
}

Clock::At Board::at_access(uint32_t addr, unsigned width, bool write) {
    return Clock::At{clock(), access_time(addr, width, write)};
}

uint64_t Board::access_time(uint32_t addr, unsigned width, bool write) {
    // Block mode charged the whole block before it ran. The access belongs to the first
    // instruction of the block, from the one that made the last access on, whose data covers addr
    // (the registers are those of the accessing instruction while the callback runs); it happens
    // at that instruction's time in exact mode: once its cycles are counted.
    // In exact mode the emulator's PC is the instruction's; in block mode, the block's start
    // until the instruction is found below.
    access_pc_ = core_.reg(UC_ARM_REG_PC) & ~1u;
    const uint64_t now = clock().now();
    if (exact_.on() || !block_clock_.block()) return now;
    const auto& insns = block_clock_.block()->insns;
    auto charge_to = [&](size_t i, bool more) {
        access_pc_ = insns[i].addr;
        return block_clock_.access_by(i, more);
    };
    const size_t cursor = block_clock_.access_cursor();
    size_t only = insns.size(), candidates = 0;
    for (size_t i = cursor; i < insns.size(); ++i)
        if (moves_data(insns[i]) && candidates++ == 0) only = i;
    if (candidates == 0) return now;
    // One instruction left that moves data (a polling loop's load): it is that one.
    if (candidates == 1)
        return charge_to(only,
                         insns[only].cls == cycles::Class::Multiple || insns[only].cls == cycles::Class::LoadStorePair);
    std::array<uint32_t, 16> r{};
    core_.regs(kCoreRegs, r.data(), 16);
    for (size_t i = cursor; i < insns.size(); ++i) {
        if (!moves_data(insns[i])) continue;
        std::array<uint8_t, 4> code{};
        if (!readable(insns[i].addr, insns[i].size)) return now;
        core_.read(insns[i].addr, code.data(), insns[i].size);
        r[15] = insns[i].addr;
        const auto a = thumb::data_access(code, r);
        if (!a || a->write != write || addr - a->addr >= a->bytes) continue;
        // The next access is this instruction's again only while its data goes on above this one
        // (a multiple, or a doubleword), else the next instruction's.
        return charge_to(i, addr + width < a->addr + a->bytes);
    }
    return now;
}

void Board::unmodelled(UnmodelledAccess a, bool by_rom) {
    // A ROM service's access (its handler's, or its own code's) is the service's, called from the
    // image: where it returns to says who called it.
    const uint32_t pc = by_rom ? core_.reg(UC_ARM_REG_PC) & ~1u : access_pc_;
    if (const RomService* svc = rom_.service_of_code(pc)) {
        a.rom_service = svc->name;
        a.pc = core_.reg(UC_ARM_REG_LR) & ~1u;
    } else {
        a.pc = pc;
    }
    note_unmodelled(std::move(a), clock().now());
}

void Board::note_unmodelled(UnmodelledAccess a, uint64_t at) {
    a.cycle = at;
    // Under the error policy the run ends at the next boundary, with the access made.
    if (unmodelled_.note(std::move(a)) && unmodelled_.stopped()) request_halt();
}

void Board::clear_logs() { logs_.clear(); }

uint64_t Board::system_clock_hz() const {
    uint64_t hz = sysctl_.clock_hz();
    return hz ? hz : 1;  // a stopped clock still lets board time advance
}

uint64_t Board::cycles_from_ps(int64_t ps) const {
    // The first clock tick at or after the moment.
    unsigned __int128 n = static_cast<unsigned __int128>(ps) * system_clock_hz();
    return static_cast<uint64_t>((n + 999'999'999'999ull) / 1'000'000'000'000ull);
}

int64_t Board::ps_from_cycles(uint64_t cycles) const {
    unsigned __int128 n = static_cast<unsigned __int128>(cycles) * 1'000'000'000'000ull;
    return static_cast<int64_t>(n / system_clock_hz());
}

void Board::schedule(uint64_t cycle, Event fn) {
    events_.schedule(cycle, std::move(fn));
    slice_end_ = std::min(slice_end_, cycle);
}

void Board::set_irq_line(unsigned line, bool level) {
    exceptions_.set_line_level(line, level);
    if (exceptions_.takeable()) request_stop();
}

// ---------------------------------------------------------------------------------------------
// Hooks

void Board::set_exact(bool on) {
    exact_.set(on, core_, [this](uint32_t a, uint32_t) { on_exact_insn(a); });
    flush_code();
}

void Board::on_exact_insn(uint32_t addr) {
    if (exact_.stop.requested) {
        // A stop inside an IT block is put off to the end of the block: the instruction the stop
        // was meant for, and this one, run after all.
        if (!exact_.stop.counted) charge_exact_insn(exact_.stop.addr);
        exact_.stop.counted = true;
        if (exact_.on_insn) exact_.on_insn(addr);
        charge_exact_insn(addr);
        resume_pc_.reset();  // the emulator's own PC is right after such a stop
        hint_inside_it_block(addr);
        return;
    }
    if (addr == Rom::kCallReturn || internal_run_) return;  // the call-return hook stops here; nothing runs
    if (exceptions_.model().any_pending() && exceptions_.takeable()) request_stop();
    if (debug_points_.breakpoint_at(addr) && !stop_.has(StopState::Reason::Breakpoint)) {
        stop_.raise(StopState::Reason::Breakpoint);
        exact_.stop.requested = true;
        exact_.stop.counted = true;  // an instruction deferred past a breakpoint counts only itself
        resume_pc_ = addr;
        core_.stop();
        return;
    }
    // A ROM service's handler has already run for its entry instruction: stopping here would run
    // it twice. Its effects are looked at from the next instruction on.
    if ((clock().now() >= slice_end_ || stop_.halt_requested()) && rom_.service_at(addr) < 0) {
        exact_.stop.requested = true;
        if (exact_.inside_it_block(addr)) {
            // The emulator runs the rest of the block, this instruction included (even when it is the
            // block's last), and stops after it: count it now and resume where the emulator stopped.
            exact_.stop.counted = true;
            if (exact_.on_insn) exact_.on_insn(addr);
            charge_exact_insn(addr);
            resume_pc_.reset();
            hint_inside_it_block(addr);
        } else {
            exact_.stop.counted = false;
            exact_.stop.addr = addr;
            resume_pc_ = addr;
        }
        core_.stop();
        return;
    }
    // The accesses that must be aligned and the hints are acted on here, in instruction order.
    const bool hooked = insn_hooks_.count(addr) != 0;
    const bool hint = hooked && blocks_.insn(addr).cls == cycles::Class::Hint;
    if (hooked && !hint) {
        const std::array<uint8_t, 4> code = insn_code(addr);
        const auto [hw1, hw2] = thumb::halfwords(code);
        // (The MSR to CONTROL and MRS of a mask hooks act from their own hooks in both modes.)
        if (thumb::must_be_aligned(hw1, hw2) && !on_aligned_access(addr, code)) return;  // it does not run now
    }
    exact_.ran(addr);
    if (exact_.on_insn) exact_.on_insn(addr);
    charge_exact_insn(addr);
    if (hint) on_hint(addr);
}

void Board::hint_inside_it_block(uint32_t addr) {
    // A stop put off to the end of an IT block lets the instructions up to there run: a WFE, YIELD
    // or SEV among them is still the board's (the emulator ends its run at a WFE or YIELD; a WFI
    // there completes at once, as it may).
    if (!insn_hooks_.count(addr) || blocks_.insn(addr).cls != cycles::Class::Hint) return;
    const auto [hw1, hw2] = thumb::halfwords(insn_code(addr));
    if (!thumb::is_wfi(hw1, hw2)) on_hint(addr);
}

void Board::step(uint64_t n) {
    if (!exact_.on()) set_exact(true);
    // One instruction a run: a run to the next cycle ends after the first instruction (or the
    // exception entry) that reaches it.
    for (uint64_t i = 0; i < n && parked() == Parked::No; ++i) run_until(clock().now() + 1);
}

std::array<uint8_t, 4> Board::insn_code(uint32_t addr) const {
    std::array<uint8_t, 4> code{};
    core_.read(addr, code.data(), readable(addr, 4) ? 4 : 2);
    return code;
}

bool Board::block_hooked(const BlockInfo& info) const {
    for (uint32_t a : info.hints)
        if (!insn_hooks_.count(a)) return false;
    for (uint32_t a : info.aligned)
        if (!insn_hooks_.count(a)) return false;
    for (uint32_t a : info.control_writes)
        if (!insn_hooks_.count(a)) return false;
    for (uint32_t a : info.mask_reads)
        if (!insn_hooks_.count(a)) return false;
    return true;
}

void Board::hook_block(const BlockInfo& info) {
    for (uint32_t a : info.hints)
        if (!insn_hooks_.count(a))
            insn_hooks_.emplace(a, core_.add_code_hook(a, a, [this](uint32_t at, uint32_t) {
                if (!exact_.on()) on_hint(at);  // exact mode acts in instruction order
            }));
    for (uint32_t a : info.aligned) {
        if (insn_hooks_.count(a)) continue;
        // The instruction is decoded once, here; each time it runs only its base register is read.
        const std::array<uint8_t, 4> code = insn_code(a);
        insn_hooks_.emplace(a, core_.add_code_hook(a, a, [this, code](uint32_t at, uint32_t) {
            if (!exact_.on()) on_aligned_access(at, code);
        }));
    }
    for (uint32_t a : info.control_writes)
        if (!insn_hooks_.count(a))
            insn_hooks_.emplace(a, core_.add_code_hook(a, a, [this](uint32_t at, uint32_t) {
                unprivileged_.before_control_write(at);
            }));
    for (uint32_t a : info.mask_reads)
        if (!insn_hooks_.count(a))
            insn_hooks_.emplace(a, core_.add_code_hook(a, a, [this](uint32_t at, uint32_t) { on_mask_read(at); }));
    flush_after_run_.emplace_back(info.timing.insns.front().addr, info.timing.insns.back().next());
}

void Board::on_mask_read(uint32_t addr) {
    mask_read_ = unprivileged_.before_mask_read(addr);
    if (!mask_read_) return;
    const uint32_t next = addr + 4;
    uncount_from(next);
    stop_before(next);
}

bool Board::fp_unhooked(const BlockInfo& info, uint32_t addr) const {
    // Asked for every block: what the block cache remembers saves a look in the hooks' table.
    if (!info.first_fp || *info.first_fp == addr || info.fp_hooked) return false;
    info.fp_hooked = checks_.fp_hooked(*info.first_fp);
    return !info.fp_hooked;
}

void Board::hook_fp(const BlockInfo& info) {
    checks_.hook_fp(*info.first_fp);
    flush_after_run_.emplace_back(info.timing.insns.front().addr, info.timing.insns.back().next());
}

void Board::on_hint(uint32_t addr) {
    const auto [hw1, hw2] = thumb::halfwords(insn_code(addr));
    if (thumb::is_sev(hw1, hw2)) {
        exceptions_.send_event();  // and the emulator runs it as the no-op it is on one core
        return;
    }
    const uint32_t next = blocks_.insn(addr).next();
    hint_done_ = next;
    if (thumb::is_yield(hw1, hw2)) {
        // Nothing to do on a single core, but the emulator ends its run with an error there: it
        // never runs it, the core goes on after it.
        uncount_from(next);
        stop_before(next);
        return;
    }
    if (thumb::is_wfe(hw1, hw2)) {
        // The emulator does not take WFE for a hint: it never runs it. With the event register
        // set, WFE clears it and goes on; else the core sleeps after it until a wake-up event.
        sleep_.wfe();
        uncount_from(next);
        stop_before(next);
        return;
    }
    // WFI completes at once when a wake-up event is already there; otherwise the core sleeps
    // after it, and the run loop lets board time pass until one comes.
    if (!sleep_.wfi()) return;
    uncount_from(next);
    stop_before(next);
}

bool Board::on_aligned_access(uint32_t addr, const std::array<uint8_t, 4>& code) {
    const auto [hw1, hw2] = thumb::halfwords(code);
    // These instructions form their address from one base register alone.
    const unsigned rn = (hw1 & 0xF000) == 0xC000 ? (hw1 >> 8) & 7 : hw1 & 0xF;
    std::array<uint32_t, 16> r{};
    r[rn] = core_.reg(kCoreRegs[rn]);
    r[15] = addr;
    const auto a = thumb::data_access(code, r);
    if (!a) return true;
    const bool exclusive = thumb::is_exclusive(hw1, hw2);
    const bool misaligned = a->addr % (exclusive ? a->unit : 4);
    if (misaligned && thumb::is_fp(hw1, hw2)) {
        // Access to the FP unit is checked first (NOCP, by the instruction checks).
        if (exceptions_.fpu_closed()) return true;
    }
    if (misaligned) {
        // UNALIGNED whatever CCR.UNALIGN_TRP says, before anything is accessed.
        uncount_from(addr);
        stop_before(addr);
        exceptions_.pend_fault(fault::kUnaligned);
        return false;
    }
    if (!exclusive) return true;
    if (thumb::is_load_exclusive(hw1)) {
        monitor_stale_ = false;  // the monitor opens afresh
    } else if (monitor_stale_) {
        // An exception came between the LDREX and this STREX: the store must fail. The core stops
        // before it; the board's CLREX runs first, and then the STREX, which fails.
        monitor_stale_ = false;
        clear_monitor_ = true;
        uncount_from(addr);
        stop_before(addr);
        return false;
    }
    return true;
}

void Board::clear_exclusive_monitor() {
    clear_monitor_ = false;
    const uint32_t pc = core_.reg(UC_ARM_REG_PC);
    // Run to the instruction after it (a count would make the emulator drop all its translations);
    // its translation is made for this run alone.
    const uint32_t end = Rom::kClearMonitor + 4;
    internal_run_ = true;
    core_.flush_translations(Rom::kClearMonitor, end);
    const uc_err err = core_.start(Rom::kClearMonitor, 0, end);
    core_.flush_translations(Rom::kClearMonitor, end);
    internal_run_ = false;
    core_.set_reg(UC_ARM_REG_PC, pc);
    if (err != UC_ERR_OK) throw EmulatorError(fmt::format("emulator: the board's CLREX failed: {}", uc_strerror(err)));
}

void Board::on_block(uint32_t addr, uint32_t size) {
    if (internal_run_) return;  // the board's own CLREX
    if (!exact_.on() && !sleep_.asleep() && block_clock_.repeats(run_.repeat, addr, size, slice_end_) &&
        !warp_.enabled && !stop_.halt_requested()) {
        // The block runs again straight after itself, as it did the last time: it costs the same.
        // It is pure, so it cannot have made an exception takeable; events and register writes
        // that can end the slice above. (An iteration with an event due inside takes the long way.)
        block_clock_.charge_repeat(run_.repeat, size);
        return;
    }
    on_other_block(addr, size);
}

void Board::on_other_block(uint32_t addr, uint32_t size) {
    if (sleep_.asleep()) {
        // Asleep on exit from a handler: the emulator carries on after the return (a stop with a
        // PC write in the same hook is lost), but the thread's code does not run.
        stop_before(addr);
        return;
    }
    if (exceptions_.entering()) {
        // The first block of a handler a return tail-chained into inside the run. What is due
        // before its first instruction may arrive late, on the same frame, which the run loop
        // decides; with nothing due the handler starts here, and what comes later preempts it.
        if (events_.next_time() <= clock().now()) {
            stop_before(addr);
            return;
        }
        exceptions_.core_runs();
    }
    if (exact_.on()) {
        const BlockInfo& info = blocks_.at(addr, size);  // decoded for the instruction hooks
        if (fp_unhooked(info, addr)) {
            hook_fp(info);
            stop_before(addr);
            return;
        }
        if (info.hooked_insns && !block_hooked(info)) {
            hook_block(info);
            stop_before(addr);
            return;
        }
        block_clock_.enter_exact_block(addr);               // counted instruction by instruction
        if (info.first_fp == addr) checks_.check_fp(addr);  // it is about to run
        return;
    }
    // An exception made takeable by the block before (CPSIE, MSR to a mask, a register write) is
    // taken before this block's first instruction (unless the core runs to an instruction further
    // on first, where what made it takeable was due).
    if (!cut_running_ && exceptions_.model().any_pending() && exceptions_.takeable() && rom_.service_at(addr) < 0) {
        stop_before(addr);
        return;
    }
    // A ROM service's entry instruction is no boundary to stop at, in block mode as in exact mode:
    // its service acts as it starts, and what is due is looked at after it.
    if ((clock().now() >= slice_end_ || stop_.halt_requested()) && rom_.service_at(addr) < 0 &&
        !serve_events_inline()) {
        stop_before(addr);  // this block does not run
        return;
    }
    const BlockInfo& info = blocks_.at(addr, size);
    const cycles::Block& bt = info.timing;
    if (fp_unhooked(info, addr)) {
        hook_fp(info);  // only a fresh translation picks the hooks up
        stop_before(addr);
        return;
    }
    if (info.hooked_insns && !block_hooked(info)) {
        hook_block(info);  // only a fresh translation picks the hooks up
        stop_before(addr);
        return;
    }
    if (bt.dynamic && !instrumented(bt)) {
        // Its run-time costs need hooks, which only a fresh translation picks up.
        instrument(bt);
        stop_before(addr);
        return;
    }
    const int arrive = block_clock_.arrive(bt.insns.front());
    if (warp_.enabled) {
        // An iteration costs the block and the refill of the branch back to its start, exactly what
        // running it would charge; a block with run-time costs inside is never skipped.
        const int64_t cost = bt.dynamic ? 0 : int64_t{bt.cycles} + arrive;
        const uint64_t iteration = uint64_t(std::max<int64_t>(cost, 0));
        const bool dirty = bus_.take_activity();
        const uint64_t skipped = rom_.is_wait_loop(addr) && !dirty && warp_.repeats(addr, size) && rom_wait_spins()
                                     ? warp_.skip_known_wait(addr, size, iteration, clock().now(), slice_end_)
                                     : warp_.skip(addr, size, info, iteration, dirty, clock().now(), slice_end_);
        clock().advance(skipped);
        if (skipped) block_clock_.count(warp_.last_iterations() * bt.insns.size());
        if (skipped && clock().now() > slice_end_) {
            // It landed past an event, which falls inside the last iteration skipped.
            if (const uint32_t at = serve_inside(bt, clock().now() - iteration, arrive, clock().now(), true)) {
                if (stop_inside_skipped(bt, iteration, arrive, at)) return;
                // The last iteration runs after all, up to there.
                clock().take_back(iteration);
                block_clock_.uncount(bt.insns.size());
                warp_.give_back(iteration);
                run_.cut = RunState::Cut{addr, at};
                stop_before(addr);
                return;
            }
        }
        if (skipped && clock().now() >= slice_end_ && !serve_events_inline()) {
            stop_before(addr);
            return;
        }
    }
    if (const uint64_t end = clock().now() + uint64_t(int64_t{bt.cycles} + arrive); slice_end_ < end && !cut_running_) {
        if (const uint32_t at = serve_inside(bt, clock().now(), arrive, end, false)) {
            // The block runs again on its own, up to there.
            run_.cut = RunState::Cut{addr, at};
            stop_before(addr);
            return;
        }
    }
    warp_.ran(addr, size);
    // A pure block entered from its own end (a loop) with nothing that varies at run time costs
    // the same every further time round: the next iterations take the short way above.
    const cycles::Insn& last = bt.insns.back();
    const bool loops =
        block_clock_.reenters(bt, addr, size) && info.pure && info.hints.empty() && !bt.dynamic && !last.governed;
    run_.repeat =
        loops ? BlockClock::Repeat{addr, size, last.addr, uint64_t(int64_t{bt.cycles} + arrive), bt.insns.size()}
              : BlockClock::Repeat{};
    block_clock_.charge_block(bt, addr, size, arrive);
    if (info.first_fp == addr) checks_.check_fp(addr);  // it is about to run
}

bool Board::rom_wait_spins() {
    // The ROM's transmit wait polls the flag register of the UART whose base is in r0: while the
    // FIFO-full bit is set, nothing but an event can end the loop. r0 is the base the service was
    // called with, unless an exception came in between (a handler may have called it too).
    if (!run_.wait_base) run_.wait_base = core_.reg(UC_ARM_REG_R0);
    uint32_t flags = 0;
    return bus_.peek(*run_.wait_base + Uart::kFr, flags) && (flags & Rom::kWaitFlag);
}

// ---------------------------------------------------------------------------------------------
// Cycle accounting: a block is charged whole when it starts (its instructions' static costs, and
// what the last instruction before it owes); divides and the instructions of IT blocks that cost
// more when they run have hooks that add the rest; exact mode charges each instruction as it is
// about to run. Both come to the same cycles for the same run.

bool Board::instrumented(const cycles::Block& b) const {
    for (const auto& in : b.insns)
        if (in.needs_hook() && !timed_hooks_.count(in.addr)) return false;
    return true;
}

void Board::instrument(const cycles::Block& b) {
    for (const auto& in : b.insns)
        if (in.needs_hook() && !timed_hooks_.count(in.addr))
            timed_hooks_.emplace(
                in.addr, core_.add_code_hook(in.addr, in.addr, [this](uint32_t a, uint32_t) { on_timed_insn(a); }));
    flush_after_run_.emplace_back(b.insns.front().addr, b.insns.back().next());
}

uint32_t Board::serve_inside(const cycles::Block& b, uint64_t begin, int arrive, uint64_t end, bool skipped) {
    return block_clock_.serve_inside(b, begin, arrive, end, skipped, slice_end_, known_,
                                     [this] { return serve_events_inline(); });
}

bool Board::stop_inside_skipped(const cycles::Block& b, uint64_t iteration, int arrive, uint32_t at) {
    // Idle warp skipped the iteration the core has to be stopped inside: when the state there is
    // known (it is the loop's own), the core is put there without running anything.
    if (!loop_state_known_at(b, at)) return false;
    warp_.give_back(block_clock_.stop_inside_skipped(b, iteration, arrive, at));
    stop_before(at);
    return true;
}

uint64_t Board::run_cycles(const cycles::Insn& in) const {
    // An instruction's cycles when it runs, its data-dependent part included.
    if (in.cls == cycles::Class::Divide)
        return cycles::divide_cycles(core_.reg(kCoreRegs[in.div_n & 15]), core_.reg(kCoreRegs[in.div_m & 15]),
                                     in.div_signed);
    return in.governed ? cycles::governed_cycles(in) : in.cycles;
}

void Board::on_timed_insn(uint32_t addr) {
    if (exact_.on()) return;  // exact mode charges every instruction itself
    const cycles::Insn& in = blocks_.insn(addr);
    block_clock_.charge_rest(in, run_cycles(in));
}

void Board::charge_exact_insn(uint32_t addr) {
    const cycles::Insn& in = blocks_.insn(addr);
    block_clock_.charge_exact(addr, in, run_cycles(in));
}

void Board::on_exception_transition(const TransitionInfo& t) {
    run_.wait_base.reset();
    unprivileged_.sync();   // handler mode is privileged; thread mode as CONTROL.nPRIV says
    monitor_stale_ = true;  // entry and return clear the local exclusive monitor
    // Observers see an entry at the moment it is taken (stacking, the vector fetch and the
    // handler's first fetch follow), and a return when it has completed.
    switch (t.kind) {
        case Transition::Entry:
            if (on_exception_) on_exception_(clock().now(), t.exception, true);
            clock().advance(cycles::kExceptionEntry + t.fp_words * cycles::kFpWordCycles);
            break;
        case Transition::LateArrival:
            // The frame stacked for the first exception serves the later one: no further cost. The
            // first one gives way (it is pending again) as its handler was to start.
            if (on_exception_ && t.from) on_exception_(clock().now(), t.from, false);
            if (on_exception_) on_exception_(clock().now(), t.exception, true);
            break;
        case Transition::TailChain:
            // From one handler straight into the next, without unstacking and stacking again (or
            // after an arrival abandoned the unstacking some cycles in).
            clock().advance(cycles::kTailChain + t.unstacked);
            if (on_exception_ && t.from) on_exception_(clock().now(), t.from, false);
            if (on_exception_) on_exception_(clock().now(), t.exception, true);
            break;
        case Transition::Return:
            clock().advance(cycles::kExceptionReturn + t.fp_words * cycles::kFpWordCycles);
            if (on_exception_) on_exception_(clock().now(), t.exception, false);
            break;
        case Transition::Lockup: break;
    }
    block_clock_.forget_last();
}

bool Board::serve_events_inline() {
    // Events that only change peripheral state (a character leaving the UART, an edge that the
    // timer ignores) are handled here, at the block boundary, without leaving the emulator: the
    // block then runs with the new state, exactly as it would after a stop and a restart. The run
    // stops only when something needs the core: an exception to take, a halt, the end of the run.
    if (stop_.halt_requested() || exceptions_.fault_pending() || exceptions_.locked_up() || stop_.any()) return false;
    // A handler entered by a tail-chain inside the run that has not started: what arrives before
    // its first instruction is a late arrival, which the run loop takes.
    if (exceptions_.entering()) return false;
    if (clock().now() >= run_limit_) return false;
    events_.run_due(clock().now());
    if (stop_.halt_requested() || exceptions_.fault_pending() || exceptions_.takeable()) return false;
    if (reset_requested_ || checks_.wanted() != checks_.on()) return false;  // the core needs the board
    slice_end_ = std::min(run_limit_, events_.next_time());
    // State may have changed under a polling loop: it has to prove itself idle afresh.
    warp_.forget();
    bus_.clear_activity();
    return clock().now() < slice_end_;
}

void Board::stop_before(uint32_t addr) {
    // The emulator's own program counter is only brought up to date at some block boundaries:
    // after a stop from a hook it may name an earlier block of a chain. Resume where we stopped.
    resume_pc_ = addr;
    core_.stop();
}

void Board::uncount_from(uint32_t addr) { block_clock_.uncount_from(addr, exact_.on()); }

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

void Board::on_interrupt(uint32_t intno) {
    if (exceptions_.on_emulator_interrupt(intno)) {
        if (exceptions_.take_sleep_on_exit()) sleep_.on_exit();
        request_stop();
        core_.stop();
    } else if (exceptions_.takeable()) {
        request_stop();  // tail-chain: the next exception is taken before the return address runs
    }
}

uint32_t Board::debug_read32(uint32_t addr) {
    uint32_t v = 0;
    debug_read(addr, &v, 4);
    return v;
}

void Board::debug_read(uint32_t addr, void* out, size_t len) {
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < len;) {
        const uint32_t a = addr + static_cast<uint32_t>(i);
        if (uint32_t word = 0; bus_.debug_read(a, word)) {
            for (uint32_t b = a & 3; b < 4 && i < len; ++b, ++i) bytes[i] = uint8_t(word >> (8 * b));
            continue;
        }
        core_.read(a, bytes + i, 1);  // throws on unmapped memory
        ++i;
    }
}

// ---------------------------------------------------------------------------------------------
// Exceptions

void Board::locate_data_fault() {
    if (exact_.on()) return;  // instruction by instruction the emulator's PC is exact
    const uint32_t start = core_.reg(UC_ARM_REG_PC) & ~1u;
    const uint32_t block_end = block_clock_.block_addr() + block_clock_.block_size();
    const uint32_t end = (start >= block_clock_.block_addr() && start < block_end) ? block_end : start + 64;
    std::array<uint32_t, 16> r{};
    core_.regs(kCoreRegs, r.data(), 16);
    const auto pc = sim::locate_data_fault(start, end, r, {invalid_access_->addr, invalid_access_->write},
                                           [this](uint32_t at, std::array<uint8_t, 4>& code) {
                                               if (!readable(at, 4)) return false;
                                               core_.read(at, code.data(), 4);
                                               return true;
                                           });
    if (!pc) return;
    uncount_from(*pc);
    core_.set_reg(UC_ARM_REG_PC, *pc | 1u);
}

void Board::raise_nmi() {
    exceptions_.pend(exc::kNmi);
    request_stop();
}

void Board::pend_exception(unsigned exception) {
    exceptions_.pend(exception);
    request_stop();
}

// ---------------------------------------------------------------------------------------------
// Running

bool Board::at_self_branch(uint32_t pc) const {
    if (!map::kFlash.contains(pc, 2)) return false;
    uint16_t hw = 0;
    core_.read(pc, &hw, 2);
    return hw == armv7m::kSelfBranch;
}

Parked Board::parked() const {
    if (exceptions_.locked_up()) return Parked::Lockup;
    const uint32_t p = core_.reg(UC_ARM_REG_PC);
    if (!at_self_branch(p)) return Parked::No;
    // A branch to itself is where the core rests: what it is handling says why (no symbol needed).
    switch (exceptions_.current()) {
        case 0: return Parked::AfterMain;  // thread mode: the loop the runtime enters should main return
        case exc::kNmi: return Parked::Nmi;
        case exc::kHardFault:
        case exc::kMemManage:
        case exc::kBusFault:
        case exc::kUsageFault: return Parked::Fault;
        default: return Parked::Default;
    }
}

StopReason Board::run_until(uint64_t limit) {
    stop_.clear();
    run_.wait_base.reset();  // a debugger may have changed the registers between runs
    for (;;) {
        // Events after the end of the run wait for the next run, even when the last instruction
        // ran past it.
        events_.run_due(std::min(clock().now(), limit));
        if (auto reason = stop_.first()) {
            switch (*reason) {
                case StopState::Reason::CallReturned: return StopReason::CallReturned;
                case StopState::Reason::Breakpoint: return StopReason::Breakpoint;
                case StopState::Reason::Watchpoint: return StopReason::Watchpoint;
            }
        }
        if (stop_.take_halt()) return StopReason::Halted;
        if (reset_requested_) reset(ResetKind::System);
        checks_.settle_fpca();
        // An exception due at the end of the run is taken by the next run: its entry takes time.
        if (clock().now() >= limit && parked() == Parked::No) return StopReason::Limit;
        // A WFI wake-up event (an exception that would be taken were PRIMASK clear) ends a sleep.
        // A WFE wakes on an event (which it consumes) or an exception that would be taken.
        sleep_.wake_if_due();
        // A block the core has to be stopped inside runs up to there first (what is due there is
        // taken there).
        if (run_.cut && run_.cut->from != (core_.reg(UC_ARM_REG_PC) & ~1u)) run_.cut.reset();
        if (!exceptions_.locked_up() && !run_.cut) exceptions_.take_pending();
        // An exception entered: what becomes pending while it is stacked (up to its handler's first
        // instruction) is looked at before that instruction, so that a higher-priority one arrives
        // late, on the same frame, instead of preempting the handler with a stacking of its own.
        if (exceptions_.entering() && events_.next_time() <= std::min(clock().now(), limit)) continue;
        checks_.update();
        const Parked where = parked();
        if (stop_when_parked_ && where != Parked::No && where != Parked::AfterMain) return StopReason::Parked;
        if (clock().now() >= limit) return StopReason::Limit;
        run_limit_ = limit;
        slice_end_ = std::min(limit, events_.next_time());
        const uint32_t pc = core_.reg(UC_ARM_REG_PC);
        if (exceptions_.locked_up()) {
            // Nothing runs until the next event: let board time jump to it.
            if (!exceptions_.takeable()) clock().pass_to(slice_end_);
            continue;
        }
        if (sleep_.asleep()) {
            // Asleep after a WFI: nothing runs until a wake-up event, which only an event brings.
            clock().pass_to(slice_end_);
            continue;
        }
        if (warp_.enabled && !exact_.on() && at_self_branch(pc)) {
            // Nothing can change until the next event: jump to the iteration of the loop at which
            // the board would have stopped.
            if (!exceptions_.takeable()) clock().pass_to(self_branch_warp_target(pc, slice_end_));
            continue;
        }
        // Events and exceptions happen between slices: a loop must prove itself idle afresh.
        warp_.forget();
        bus_.clear_activity();
        resume_pc_.reset();
        exact_.stop.requested = false;
        invalid_access_.reset();
        exceptions_.core_runs();
        hint_done_.reset();
        if (clear_monitor_) clear_exclusive_monitor();
        checks_.before_run(pc);
        bus_.sync_gates();  // clocks switched from outside (a test, the debugger) since the last run
        uc_err err;
        if (run_.cut) {
            // Run to the instruction alone: the block's translation, and the shorter one made for
            // this run, are dropped so that each is made afresh when next needed.
            const RunState::Cut cut = *std::exchange(run_.cut, std::nullopt);
            core_.flush_translations(cut.from, cut.to);
            cut_running_ = true;
            err = core_.start(pc, 0, cut.to);
            cut_running_ = false;
            core_.flush_translations(cut.from, cut.to);
        } else {
            err = core_.start(pc);
        }
        if (resume_pc_) core_.set_reg(UC_ARM_REG_PC, *resume_pc_ | 1u);
        if (mask_read_) {
            core_.set_reg(mask_read_->reg, mask_read_->value);
            mask_read_.reset();
        }
        for (const auto& [begin, end] : flush_after_run_) core_.flush_translations(begin, end);
        flush_after_run_.clear();
        // A WFE or YIELD inside an IT block, which the board completed but could not keep from the
        // emulator (a stop there waits for the block's end): the emulator ends its run after it.
        // (It reports an invalid instruction, or an exception it does not know.)
        const std::optional<uint32_t> hint_done = std::exchange(hint_done_, std::nullopt);
        const bool hint_ran =
            (err == UC_ERR_INSN_INVALID || err == UC_ERR_EXCEPTION) && hint_done && hint_done == resume_pc_;
        if (err != UC_ERR_OK && !hint_ran) {
            if (invalid_access_ && err != UC_ERR_FETCH_UNMAPPED && err != UC_ERR_FETCH_PROT) {
                // A load or store nothing answered: a precise bus fault at that instruction.
                locate_data_fault();
                if (invalid_access_->unmapped && unmodelled_.policy() != UnmodelledPolicy::Ignore)
                    if (auto a = bus_.no_block(invalid_access_->addr, invalid_access_->width, invalid_access_->write,
                                               invalid_access_->value)) {
                        a->pc = core_.reg(UC_ARM_REG_PC) & ~1u;
                        // At the instruction's end, as exact mode (which has charged it) sees it.
                        note_unmodelled(std::move(*a), block_clock_.insn_end(a->pc, exact_.on()));
                    }
                exceptions_.pend_fault(fault::kPreciserr, invalid_access_->addr);
            } else {
                exceptions_.on_emulator_error(err);  // undefined instruction, lost Thumb bit, bad fetch
            }
        }
        if (slice_end_ == kNever) slice_end_ = limit;
    }
}

uint64_t Board::self_branch_warp_target(uint32_t pc, uint64_t until) {
    return block_clock_.self_branch_target(blocks_.at(pc, 2).timing, until);
}

bool Board::run_to(uint32_t addr, uint64_t max_cycles) {
    add_breakpoint(addr);
    const StopReason r = run_until(now() + max_cycles);
    remove_breakpoint(addr);
    return r == StopReason::Breakpoint && pc() == addr;
}

uint32_t Board::call(std::string_view symbol, std::vector<uint32_t> args, uint64_t max_cycles) {
    return call_addr(image_.address_of(symbol), std::move(args), max_cycles);
}

uint32_t Board::call_addr(uint32_t addr, std::vector<uint32_t> args, uint64_t max_cycles) {
    static constexpr int kSaved[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,     UC_ARM_REG_R3, UC_ARM_REG_R4,
                                     UC_ARM_REG_R5,  UC_ARM_REG_R6,   UC_ARM_REG_R7,     UC_ARM_REG_R8, UC_ARM_REG_R9,
                                     UC_ARM_REG_R10, UC_ARM_REG_R11,  UC_ARM_REG_R12,    UC_ARM_REG_SP, UC_ARM_REG_LR,
                                     UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK};
    uint32_t saved[std::size(kSaved)];
    for (size_t i = 0; i < std::size(kSaved); ++i) saved[i] = core_.reg(kSaved[i]);

    uint32_t sp = core_.reg(UC_ARM_REG_SP);
    // A stack with room below it, else the one the vector table gives.
    if (!map::kRam.contains(sp - 0x40, 0x40)) sp = core_.read32(map::kFlash.base);
    sp &= ~7u;
    if (args.size() > 4) {
        const uint32_t extra = static_cast<uint32_t>(args.size() - 4);
        sp = (sp - 4 * extra) & ~7u;
        for (uint32_t i = 0; i < extra; ++i) core_.write32(sp + 4 * i, args[4 + i]);
    }
    for (size_t i = 0; i < 4 && i < args.size(); ++i) core_.set_reg(UC_ARM_REG_R0 + static_cast<int>(i), args[i]);
    core_.set_reg(UC_ARM_REG_SP, sp);
    core_.set_reg(UC_ARM_REG_LR, Rom::kCallReturn | 1u);
    core_.set_reg(UC_ARM_REG_PC, addr | 1u);
    block_clock_.forget_last();  // a call starts afresh

    // The registers are put back however the call ends (returned, stopped, or failed in a hook),
    // unless it ends inside an exception it took (a fault's handler, lockup): registers alone
    // cannot take the core back out of that, so it stays where it stopped, as a debugger leaves
    // a called function that faulted.
    const unsigned level = exceptions_.current();
    auto restore = [&] {
        // The whole xPSR is read (the emulator cannot read the flags-only view); only its flags are put back.
        for (size_t i = 0; i < std::size(kSaved); ++i) {
            if (kSaved[i] == UC_ARM_REG_XPSR)
                core_.set_reg(UC_ARM_REG_XPSR_NZCVQG, saved[i]);
            else
                core_.set_reg(kSaved[i], kSaved[i] == UC_ARM_REG_PC ? (saved[i] | 1u) : saved[i]);
        }
    };
    StopReason r;
    try {
        r = run_until(now() + max_cycles);
    } catch (...) {
        if (!exceptions_.locked_up() && exceptions_.current() == level) restore();
        throw;
    }
    const uint32_t result = core_.reg(UC_ARM_REG_R0);
    if (r != StopReason::CallReturned) {
        const Parked where = parked();
        const std::string why = where != Parked::No       ? to_string(where)
                                : r == StopReason::Limit  ? "cycle limit"
                                : r == StopReason::Halted ? "halted"
                                                          : "a breakpoint or watchpoint";
        const bool left = exceptions_.locked_up() || exceptions_.current() != level;
        const std::string message =
            fmt::format("call to {} did not return (stopped at {}, {}{})", image_.describe(addr),
                        image_.describe(core_.reg(UC_ARM_REG_PC)), why, left ? "; the core is left there" : "");
        if (!left) restore();
        throw std::runtime_error(message);
    }
    restore();
    return result;
}

void Board::write_bytes(uint32_t addr, const void* data, size_t len) {
    core_.write(addr, data, len);
    if (!map::kFlash.overlaps(addr, len) && !map::kRom.overlaps(addr, len)) return;
    code_written_ = true;
    forget_code();
}

void Board::forget_code() {
    // What was worked out about code that is no longer there, and the hooks placed on it.
    block_clock_.forget_code();
    run_ = {};
    timed_hooks_.clear();
    insn_hooks_.clear();
    checks_.forget_code();
    blocks_.clear();
    warp_.forget();
    flush_code();
}

uint8_t Board::read8(uint32_t addr) const {
    uint8_t v = 0;
    core_.read(addr, &v, 1);
    return v;
}

std::string Board::read_string(uint32_t addr, size_t max) const {
    std::string s;
    for (size_t i = 0; i < max; ++i) {
        char c = static_cast<char>(read8(addr + static_cast<uint32_t>(i)));
        if (!c) break;
        s.push_back(c);
    }
    return s;
}

}  // namespace brindle::sim
