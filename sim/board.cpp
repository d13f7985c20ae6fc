#include "sim/board.h"

#include <fmt/format.h>

#include "sim/cpu/armv7m.h"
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
}  // namespace

Board::Board(const std::string& elf_path, ImageFormat format, uint32_t translation_buffer_bytes)
    : image_(load_image(elf_path, format)),
      core_(translation_buffer_bytes),
      bus_(core_, sysctl_, logs_, block_clock_.clock(), *this),
      exceptions_(core_, block_clock_.clock(), memory_map(),
                  ExceptionUnit::Owner{[this](uint64_t at, std::function<void()> fn) { schedule(at, std::move(fn)); },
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
    auto& context = static_cast<PeripheralOwner&>(*this);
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

void Board::flush_code() {
    for (const map::Region& code : map::kCodeRegions) core_.flush_translations(code.base, code.end());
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

void Board::raise_nmi() {
    exceptions_.pend(exc::kNmi);
    request_stop();
}

void Board::pend_exception(unsigned exception) {
    exceptions_.pend(exception);
    request_stop();
}

void Board::write_bytes(uint32_t addr, const void* data, size_t len) {
    core_.write(addr, data, len);
    if (!map::overlaps_code(addr, len)) return;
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
