#include "sim/board.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/format.h>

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
constexpr uint32_t kRamTop = map::kRamBase + map::kRamSize;
constexpr uint64_t kNever = EventQueue::kNever;
// r0-r15 by number.
constexpr int kCoreRegs[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
                               UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                               UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
}  // namespace

Board::Board(const std::string& elf_path) : image_(ElfImage::load(elf_path)) {
    // Only flash is programmed: every byte the image carries must be stored there (initialised data
    // included, at its load address; the runtime copies it to RAM).
    for (const auto& s : image_.segments()) {
        if (s.bytes.empty()) continue;
        const uint64_t end = uint64_t{s.load_addr} + s.bytes.size();
        if (s.load_addr < map::kFlashBase || end > uint64_t{map::kFlashBase} + map::kFlashSize)
            throw ImageError(fmt::format("{}: a segment loads at 0x{:08x}-0x{:08x}, outside the board's flash "
                                         "(0x{:08x}-0x{:08x}): not an image for this board",
                                         elf_path, s.load_addr, end - 1, map::kFlashBase,
                                         map::kFlashBase + map::kFlashSize - 1));
    }
    auto opt = [&](std::string_view name) {
        auto s = image_.find(name);
        return s ? (s->value & ~1u) : 0u;
    };
    addr_nmi_ = opt("NmiSR");
    addr_fault_ = opt("FaultISR");
    addr_default_ = opt("IntDefaultHandler");
    map_memory();
    build_models();
    install_hooks();
    reset();
}

Board::~Board() = default;

void Board::map_memory() {
    core_.map(map::kFlashBase, map::kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
    core_.map(map::kRamBase, map::kRamSize, UC_PROT_READ | UC_PROT_WRITE);
    core_.map(map::kRomBase, map::kRomSize, UC_PROT_READ | UC_PROT_EXEC);
}

void Board::build_models() {
    gpio_.clear();
    uart_.clear();
    for (unsigned p = 0; p < 6; ++p) gpio_.push_back(std::make_unique<GpioPort>(p == 5 ? 0x01 : 0x00));
    for (unsigned u = 0; u < 3; ++u) uart_.push_back(std::make_unique<Uart>(static_cast<BoardContext&>(*this)));
    timer0_ = std::make_unique<Timer>(static_cast<BoardContext&>(*this), map::kTimer0AIrqLine);
    dwt_ = std::make_unique<Dwt>(static_cast<BoardContext&>(*this));
    if (scs_page_)
        scs_page_->rebind(nvic_, *dwt_);
    else
        scs_page_ = std::make_unique<ScsWithDemcr>(nvic_, *dwt_);

    if (pages_.empty()) {
        using namespace map;
        pages_.push_back({kScsBase, scs_page_.get(), 0});
        pages_.push_back({Dwt::kBase, dwt_.get(), 0});
        pages_.push_back({kSysCtlBase, &sysctl_, 0});
        for (unsigned p = 0; p < 6; ++p) pages_.push_back({gpio_base(p), gpio_[p].get(), periph_id(kClassGpio, p)});
        for (unsigned u = 0; u < 3; ++u) pages_.push_back({uart_base(u), uart_[u].get(), periph_id(kClassUart, u)});
        pages_.push_back({kTimer0Base, timer0_.get(), periph_id(kClassTimer, 0)});
        for (size_t i = 0; i < pages_.size(); ++i) {
            core_.map_mmio(
                pages_[i].base, 0x1000, [this, i](uint32_t off, unsigned w) { return mmio_read(pages_[i], off, w, false); },
                [this, i](uint32_t off, unsigned w, uint32_t v) { mmio_write(pages_[i], off, w, v, false); });
        }
    } else {
        // Models were rebuilt: point the pages at the new instances.
        pages_[1].model = dwt_.get();
        size_t i = 3;
        for (unsigned p = 0; p < 6; ++p) pages_[i++].model = gpio_[p].get();
        for (unsigned u = 0; u < 3; ++u) pages_[i++].model = uart_[u].get();
        pages_[i].model = timer0_.get();
    }
}

void Board::install_hooks() {
    hooks_.push_back(core_.add_block_hook([this](uint32_t a, uint32_t s) { on_block(a, s); }));
    hooks_.push_back(core_.add_code_hook(Rom::kSlots, rom_.slot_end() - 1, [this](uint32_t a, uint32_t) { on_rom_slot(a); }));
    hooks_.push_back(core_.add_code_hook(Rom::kCallReturn, Rom::kCallReturn + 1, [this](uint32_t a, uint32_t) {
        call_returned_ = true;
        uncount_from(a);
        stop_before(a);
    }));
    hooks_.push_back(core_.add_intr_hook([this](uint32_t intno) { on_interrupt(intno); }));
    flush_code();
}

void Board::flush_code() {
    core_.flush_translations(map::kFlashBase, map::kFlashBase + map::kFlashSize);
    core_.flush_translations(map::kRomBase, map::kRomBase + map::kRomSize);
}

void Board::fill_ram(uint8_t byte) {
    ram_fill_ = byte;
    std::vector<uint8_t> fill(map::kRamSize, byte);
    core_.write(map::kRamBase, fill.data(), fill.size());
}

void Board::reset() {
    // Peripherals come out of reset afresh; presence settings made by a test survive.
    auto presence = sysctl_;
    sysctl_ = SysCtl();
    for (uint32_t cls : {map::kClassGpio, map::kClassUart, map::kClassTimer})
        for (uint32_t inst = 0; inst < 8; ++inst) {
            uint32_t id = map::periph_id(cls, inst);
            sysctl_.set_present(id, presence.present(id));
        }
    nvic_ = Nvic();
    events_.clear();
    build_models();
    mmio_log_.clear();
    rom_log_.clear();
    ram_writes_.clear();
    cycles_ = 0;
    instructions_ = 0;
    tracker_.forget();
    cur_block_ = nullptr;
    tail_chain_ = false;
    edges_too_fast_ = 0;
    last_edge_cycle_ = last_capture_cycle_ = ~0ull;
    fault_pending_ = lockup_ = call_returned_ = breakpoint_hit_ = false;
    exceptions_taken_ = 0;
    edges_sent_ = 0;
    pin_level_ = false;
    source_pending_ = false;

    std::vector<uint8_t> blank(map::kFlashSize, 0xFF);
    core_.write(map::kFlashBase, blank.data(), blank.size());
    core_.write(map::kRomBase, rom_.image().data(), rom_.image().size());
    for (const auto& s : image_.segments()) {
        if (s.bytes.empty()) continue;
        // Initialised data is stored in flash at its load address; the runtime copies it to RAM.
        core_.write(s.load_addr, s.bytes.data(), s.bytes.size());
    }
    const uint32_t sp = core_.read32(map::kFlashBase);
    const uint32_t reset_vector = core_.read32(map::kFlashBase + 4);
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) core_.set_reg(r, 0);
    core_.set_reg(UC_ARM_REG_CONTROL, 0);
    core_.set_reg(UC_ARM_REG_PRIMASK, 0);
    core_.set_reg(UC_ARM_REG_IPSR, 0);
    refresh_mode();
    core_.set_reg(UC_ARM_REG_MSP, sp);
    core_.set_reg(UC_ARM_REG_SP, sp);
    core_.set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
    core_.set_reg(UC_ARM_REG_PC, reset_vector | 1u);  // bit 0 keeps the core in Thumb state
    flush_code();
}

// ---------------------------------------------------------------------------------------------
// Peripheral access

Board::Page* Board::page_of(uint32_t addr) {
    for (auto& p : pages_)
        if (addr >= p.base && addr < p.base + 0x1000) return &p;
    return nullptr;
}

void Board::bus_fault() {
    // Taken at the next block boundary, where the board knows exactly where the core is.
    fault_pending_ = true;
    request_stop();
}

uint32_t Board::mmio_read(Page& p, uint32_t off, unsigned width, bool by_rom) {
    uint32_t v = 0;
    if (p.periph_id && !sysctl_.enabled(p.periph_id))
        bus_fault();  // an unclocked peripheral does not answer
    else
        v = p.model->read(off & ~3u, width) >> (8 * (off & 3));
    if (!by_rom && p.model->time_varying(off & ~3u)) side_effect_ = true;
    if (width < 4) v &= (1u << (8 * width)) - 1;
    if (logging_) mmio_log_.push_back(MmioAccess{seq_++, cycles_, p.base + off, static_cast<uint8_t>(width), false, v, by_rom});
    return v;
}

void Board::mmio_write(Page& p, uint32_t off, unsigned width, uint32_t value, bool by_rom) {
    if (width < 4) value &= (1u << (8 * width)) - 1;
    side_effect_ = true;
    if (logging_) mmio_log_.push_back(MmioAccess{seq_++, cycles_, p.base + off, static_cast<uint8_t>(width), true, value, by_rom});
    if (p.periph_id && !sysctl_.enabled(p.periph_id)) return bus_fault();
    p.model->write(off & ~3u, width, value << (8 * (off & 3)));
    // A write may have made an interrupt takeable (a mask opened, a line enabled): look at once.
    if (nvic_.next_to_take(primask())) request_stop();
}

uint32_t Board::rom_read(uint32_t addr) {
    Page* p = page_of(addr);
    if (!p) {
        bus_fault();
        return 0;
    }
    return mmio_read(*p, addr - p->base, 4, true);
}

void Board::rom_write(uint32_t addr, uint32_t value) {
    Page* p = page_of(addr);
    if (!p) return bus_fault();
    mmio_write(*p, addr - p->base, 4, value, true);
}

void Board::clear_logs() {
    mmio_log_.clear();
    rom_log_.clear();
    ram_writes_.clear();
}

void Board::watch_ram(uint32_t begin, uint32_t end) {
    ram_writes_.clear();
    if (begin < end)
        ram_watch_hook_ = core_.add_mem_write_hook(begin, end - 1, [this](uint32_t a, unsigned w, uint32_t v) {
            ram_writes_.push_back(RamWrite{seq_++, cycles_, a, static_cast<uint8_t>(w), v});
        });
    else
        ram_watch_hook_ = Core::Hook();
    flush_code();
}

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

void Board::schedule(uint64_t cycle, std::function<void()> fn) {
    events_.schedule(cycle, std::move(fn));
    slice_end_ = std::min(slice_end_, cycle);
}

void Board::set_irq_line(unsigned line, bool level) {
    nvic_.set_line_level(line, level);
    if (nvic_.next_to_take(primask())) request_stop();
}

// ---------------------------------------------------------------------------------------------
// Input signal

void Board::schedule_pin_edge(uint64_t cycle, bool level) {
    // An edge is latched at its own tick, however late in a slice the board gets to it.
    schedule(cycle, [this, cycle, level] { apply_pin_edge(cycle, level); });
}

void Board::set_input(std::unique_ptr<EdgeSource> source) {
    source_ = std::move(source);
    if (source_) pin_level_ = source_->initial_level();
    gpio(5).set_input(0, pin_level_);
    pull_next_edge();
}

void Board::pull_next_edge() {
    source_pending_ = false;
    if (!source_) return;
    auto e = source_->next();
    if (!e) return;
    source_pending_ = true;
    // Its own tick, even when the board gets to it late: the timer latches the edge's time.
    const uint64_t at = cycles_from_ps(e->t_ps);
    const bool level = e->level;
    schedule(at, [this, at, level] {
        apply_pin_edge(at, level);
        pull_next_edge();
    });
}

void Board::apply_pin_edge(uint64_t cycle, bool level) {
    const bool rising = level && !pin_level_;
    const bool changed = level != pin_level_;
    pin_level_ = level;
    gpio(5).set_input(0, level);
    if (!changed) return;
    if (on_pin_edge_) on_pin_edge_(cycle, level);
    if (cycle == last_edge_cycle_) ++edges_too_fast_;  // within the tick of the edge before
    last_edge_cycle_ = cycle;
    if (rising) ++edges_sent_;
    // The capture input is sampled once a tick: one capture a tick at most.
    if (rising && cycle == last_capture_cycle_) return;
    if (rising) last_capture_cycle_ = cycle;
    // PF0 reaches timer 0's capture input only when port F is clocked, the pin is on its
    // alternate function with function code 7, and its digital input is enabled.
    const bool routed = sysctl_.enabled(map::periph_id(map::kClassGpio, 5)) && gpio(5).function_of(0) == 7 &&
                        gpio(5).digital_enabled(0);
    if (routed) timer0_->capture_input_a(cycle, rising);
}

// ---------------------------------------------------------------------------------------------
// Hooks

const cycles::Block& Board::block_timing(uint32_t addr, uint32_t size) {
    const uint64_t key = (uint64_t{addr} << 16) | size;
    // Code does not change under a translation, so a block is decoded once; a small direct-mapped
    // cache in front of the map serves the hot loops.
    auto& slot = block_cache_[(addr >> 1) & (block_cache_.size() - 1)];
    if (slot.key == key) return *slot.block;
    auto it = blocks_.find(key);
    if (it == blocks_.end()) {
        std::vector<uint8_t> code(size);
        core_.read(addr, code.data(), size);
        auto block = std::make_unique<cycles::Block>(cycles::analyse(code, addr));
        for (const auto& in : block->insns) insns_.try_emplace(in.addr, &in);
        it = blocks_.emplace(key, std::move(block)).first;
    }
    slot = {key, it->second.get()};
    return *it->second;
}

const cycles::Insn& Board::insn_timing(uint32_t addr) {
    auto it = insns_.find(addr);
    if (it != insns_.end()) return *it->second;
    // Not seen as part of a block (exact mode resuming in the middle of one): decode it alone.
    uint16_t hw = 0;
    core_.read(addr, &hw, 2);
    return block_timing(addr, (hw >> 11) >= 0x1D ? 4 : 2).insns.front();
}

bool Board::instrumented(const cycles::Block& b) const {
    for (const auto& in : b.insns)
        if (in.needs_hook() && !timed_hooks_.count(in.addr)) return false;
    return true;
}

void Board::instrument(const cycles::Block& b) {
    // Divides and the instructions of IT blocks that cost more when they run get a hook of their
    // own; it applies from the block's next translation on.
    for (const auto& in : b.insns)
        if (in.needs_hook() && !timed_hooks_.count(in.addr))
            timed_hooks_.emplace(in.addr, core_.add_code_hook(in.addr, in.addr, [this](uint32_t a, uint32_t) { on_timed_insn(a); }));
    const uint32_t begin = b.insns.front().addr;
    flush_after_run_.emplace_back(begin, b.insns.back().next());
}

void Board::on_timed_insn(uint32_t addr) {
    if (exact_) return;  // exact mode charges every instruction itself
    const cycles::Insn& in = insn_timing(addr);
    // What the block already charged for it: 1 inside an IT block (its failed cost), else its fewest.
    cycles_ += run_cycles(in) - (in.governed ? 1 : in.cycles);
    if (in.governed && in.redirect != cycles::Redirect::None) tracker_.ran(in);
}

uint64_t Board::run_cycles(const cycles::Insn& in) const {
    // An instruction's cycles when it runs, its data-dependent part included.
    if (in.cls == cycles::Class::Divide)
        return cycles::divide_cycles(core_.reg(kCoreRegs[in.div_n & 15]), core_.reg(kCoreRegs[in.div_m & 15]), in.div_signed);
    return in.governed ? cycles::governed_cycles(in) : in.cycles;
}

void Board::charge_exact_insn(uint32_t addr) {
    const cycles::Insn& in = insn_timing(addr);
    // Instructions inside an IT block were counted with it, whether their condition passes or not.
    instructions_ += in.cls == cycles::Class::It ? 1u + in.it_count : in.governed ? 0u : 1u;
    // Inside an IT block the IT already charged 1 for it.
    uint64_t c = in.governed ? run_cycles(in) - 1 : run_cycles(in) + tracker_.arrive(in);
    // An IT charges each instruction it governs at its failed cost; those that run add the rest.
    if (in.cls == cycles::Class::It) c += in.it_count;
    cycles_ += c;
    if (!in.governed || in.redirect != cycles::Redirect::None) tracker_.ran(in);
}

uint64_t Board::block_insn_time(uint32_t addr) const {
    // When the instruction at addr of the current block starts (block mode charges a block whole).
    if (!cur_block_ || exact_) return cycles_;
    uint64_t t = block_base_;
    for (const auto& in : cur_block_->insns) {
        if (in.addr >= addr) break;
        if (in.addr == cur_block_->insns.front().addr) t += block_arrive_;
        t += in.cost;
    }
    return t;
}

bool Board::block_is_pure(uint32_t addr, uint32_t size) {
    // A block that stores nothing and changes no system state: running it again with the same
    // registers and the same memory does exactly the same thing.
    const uint64_t key = (uint64_t{addr} << 16) | size;
    auto it = pure_blocks_.find(key);
    if (it != pure_blocks_.end()) return it->second;
    std::vector<uint8_t> code(size + 2);
    core_.read(addr, code.data(), size);
    bool pure = true;
    for (uint32_t off = 0; off < size && pure;) {
        const uint16_t hw = uint16_t(code[off] | (code[off + 1] << 8));
        if ((hw >> 11) >= 0x1D) {
            const bool l = hw & 0x10;
            if ((hw & 0xFE00) == 0xF800 && !l) pure = false;  // STR/STRB/STRH (wide)
            if ((hw & 0xFE00) == 0xE800 && !l) pure = false;  // STM, STRD, STREX
            if ((hw & 0xFE00) == 0xEC00 && !l) pure = false;  // VSTR, VSTM, VPUSH, MCRR
            if ((hw & 0xFFE0) == 0xF380) pure = false;        // MSR
            off += 4;
            continue;
        }
        const uint16_t top5 = hw >> 11, top7 = hw >> 9;
        if (top7 == 0x28 || top7 == 0x29 || top7 == 0x2A) pure = false;  // STR/STRH/STRB (register)
        if (top5 == 0x0C || top5 == 0x0E || top5 == 0x10 || top5 == 0x12) pure = false;  // STR/STRB/STRH/STR sp (imm)
        if ((hw & 0xFE00) == 0xB400) pure = false;  // PUSH
        if (top5 == 0x18) pure = false;             // STMIA
        if ((hw & 0xFF00) == 0xDF00 || (hw & 0xFF00) == 0xBE00) pure = false;  // SVC, BKPT
        if ((hw & 0xFFE8) == 0xB660) pure = false;  // CPS
        off += 2;
    }
    pure_blocks_.emplace(key, pure);
    return pure;
}

bool Board::try_warp(uint32_t addr, uint32_t size) {
    // The same block again, straight after itself: a polling loop, if nothing in it changed.
    static constexpr int kRegs[17] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                      UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                      UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                      UC_ARM_REG_XPSR_NZCVQG, UC_ARM_REG_PRIMASK};
    const bool again = addr == prev_block_ && size == prev_size_;
    const bool dirty = side_effect_;
    side_effect_ = false;
    if (!again) {
        loop_regs_valid_ = false;
        not_idle_block_ = 0xFFFFFFFF;
        return false;
    }
    if (addr == not_idle_block_ || !block_is_pure(addr, size)) return false;
    std::array<uint32_t, 17> regs;
    core_.regs(kRegs, regs.data(), 17);
    if (!loop_regs_valid_ || dirty || regs != loop_regs_) {
        if (loop_regs_valid_ && regs != loop_regs_) not_idle_block_ = addr;  // a loop that computes
        loop_regs_ = regs;
        loop_regs_valid_ = !dirty;
        return false;
    }
    // A fixed point: every further iteration until the next event is the same. Skip to the block
    // boundary at which the board would have stopped anyway, so nothing observable changes.
    // An iteration costs the block and the refill of the branch back to its start, exactly what
    // running it would charge. A block with run-time costs inside is never skipped.
    const cycles::Block& bt = block_timing(addr, size);
    if (bt.dynamic) return false;
    const int64_t n = int64_t{bt.cycles} + tracker_.arrive(bt.insns.front());
    if (slice_end_ <= cycles_ || n <= 0) return false;
    const uint64_t k = (slice_end_ - cycles_ + uint64_t(n) - 1) / uint64_t(n);
    cycles_ += k * uint64_t(n);
    warped_ += k * uint64_t(n);
    instructions_ += k * bt.insns.size();
    return true;
}

void Board::set_exact(bool on) {
    exact_ = on;
    if (on) {
        auto fn = [this](uint32_t a, uint32_t) { on_exact_insn(a); };
        exact_flash_hook_ = core_.add_code_hook(map::kFlashBase, map::kFlashBase + map::kFlashSize - 1, fn);
        exact_rom_hook_ = core_.add_code_hook(map::kRomBase, map::kRomBase + map::kRomSize - 1, fn);
    } else {
        exact_flash_hook_ = Core::Hook();
        exact_rom_hook_ = Core::Hook();
    }
    flush_code();
}

void Board::on_exact_insn(uint32_t addr) {
    if (exact_stop_requested_) {
        // A stop inside an IT block is put off to the end of the block: the instruction the stop
        // was meant for, and this one, run after all.
        if (!exact_stop_counted_) charge_exact_insn(exact_stop_addr_);
        exact_stop_counted_ = true;
        if (on_insn_) on_insn_(addr);
        charge_exact_insn(addr);
        resume_pc_.reset();  // the emulator's own PC is right after such a stop
        return;
    }
    if (addr == Rom::kCallReturn) return;  // the call-return hook stops here; nothing runs
    if (breakpoints_.count(addr) && !breakpoint_hit_) {
        breakpoint_hit_ = true;
        exact_stop_requested_ = true;
        exact_stop_counted_ = true;  // an instruction deferred past a breakpoint counts only itself
        resume_pc_ = addr;
        core_.stop();
        return;
    }
    // A ROM service's handler has already run for its entry instruction: stopping here would run
    // it twice. Its effects are looked at from the next instruction on.
    if ((cycles_ >= slice_end_ || halt_requested_) && rom_.service_at(addr) < 0) {
        exact_stop_requested_ = true;
        if (inside_it_block(addr)) {
            // The emulator runs the rest of the block, this instruction included (even when it is the
            // block's last), and stops after it: count it now and resume where the emulator stopped.
            exact_stop_counted_ = true;
            if (on_insn_) on_insn_(addr);
            charge_exact_insn(addr);
            resume_pc_.reset();
        } else {
            exact_stop_counted_ = false;
            exact_stop_addr_ = addr;
            resume_pc_ = addr;
        }
        core_.stop();
        return;
    }
    recent_insns_[recent_next_++ % recent_insns_.size()] = addr;
    if (on_insn_) on_insn_(addr);
    charge_exact_insn(addr);
}

bool Board::inside_it_block(uint32_t addr) const {
    // An IT instruction governs the next one to four instructions; those whose condition fails are
    // skipped without a code hook, so look back over the last four instructions that ran.
    for (unsigned back = 1; back <= recent_insns_.size(); ++back) {
        const uint32_t it = recent_insns_[(recent_next_ - back) % recent_insns_.size()];
        if (it >= addr || addr - it > 16) return false;
        uint16_t hw = 0;
        core_.read(it, &hw, 2);
        if ((hw & 0xFF00) != 0xBF00 || (hw & 0xF) == 0) continue;  // not an IT (mask 0: a hint)
        uint32_t end = it + 2;
        for (unsigned n = 4 - static_cast<unsigned>(std::countr_zero(hw & 0xFu)); n > 0; --n) {
            uint16_t next = 0;
            core_.read(end, &next, 2);
            end += ((next >> 11) >= 0x1D) ? 4 : 2;
        }
        return addr < end;
    }
    return false;
}

void Board::step(uint64_t n) {
    if (!exact_) set_exact(true);
    run_until(cycles_ + n);
}

void Board::on_block(uint32_t addr, uint32_t size) {
    if (exact_) {
        block_timing(addr, size);  // decoded for the instruction hooks
        block_addr_ = addr;
        block_size_ = 0;  // counted instruction by instruction
        cur_block_ = nullptr;
        return;
    }
    if ((cycles_ >= slice_end_ || halt_requested_) && !serve_events_inline()) {
        stop_before(addr);  // this block does not run
        return;
    }
    if (warp_ && try_warp(addr, size) && !serve_events_inline()) {
        stop_before(addr);
        return;
    }
    const cycles::Block& bt = block_timing(addr, size);
    if (bt.dynamic && !instrumented(bt)) {
        // Its run-time costs need hooks, which only a fresh translation picks up.
        instrument(bt);
        stop_before(addr);
        return;
    }
    prev_block_ = addr;
    prev_size_ = size;
    block_base_ = cycles_;
    tracker_before_block_ = tracker_;
    block_arrive_ = tracker_.arrive(bt.insns.front());
    cycles_ += uint64_t(int64_t(bt.cycles) + block_arrive_);
    instructions_ += bt.insns.size();
    const cycles::Insn& last = bt.insns.back();
    if (last.governed)
        tracker_.forget();  // its hook records it if it runs and branches
    else
        tracker_.ran(last);
    cur_block_ = &bt;
    block_addr_ = addr;
    block_size_ = size;
}

bool Board::serve_events_inline() {
    // Events that only change peripheral state (a character leaving the UART, an edge that the
    // timer ignores) are handled here, at the block boundary, without leaving the emulator: the
    // block then runs with the new state, exactly as it would after a stop and a restart. The run
    // stops only when something needs the core: an exception to take, a halt, the end of the run.
    if (halt_requested_ || fault_pending_ || lockup_ || call_returned_ || breakpoint_hit_ || watch_triggered_) return false;
    if (cycles_ >= run_limit_) return false;
    events_.run_due(cycles_);
    if (halt_requested_ || fault_pending_ || nvic_.next_to_take(primask())) return false;
    slice_end_ = std::min(run_limit_, events_.next_time());
    // State may have changed under a polling loop: it has to prove itself idle afresh.
    prev_block_ = 0xFFFFFFFF;
    loop_regs_valid_ = false;
    side_effect_ = false;
    return cycles_ < slice_end_;
}

void Board::stop_before(uint32_t addr) {
    // The emulator's own program counter is only brought up to date at some block boundaries:
    // after a stop from a hook it may name an earlier block of a chain. Resume where we stopped.
    resume_pc_ = addr;
    core_.stop();
}

void Board::uncount_from(uint32_t addr) {
    // A stop before the instruction at addr: the rest of the current block did not run.
    if (cur_block_ && addr >= block_addr_ && addr < block_addr_ + block_size_) {
        // Take back what the rest of the block was charged, and go back to what ran last.
        const cycles::Insn* before = nullptr;
        int64_t rest = 0;
        uint64_t not_run = 0;
        for (const auto& in : cur_block_->insns) {
            if (in.addr < addr) {
                before = &in;
                continue;
            }
            rest += in.cost;
            ++not_run;
        }
        if (!before) rest += block_arrive_;
        instructions_ -= std::min(instructions_, not_run);
        cycles_ -= uint64_t(std::clamp<int64_t>(rest, 0, int64_t(cycles_)));
        if (!before)
            tracker_ = tracker_before_block_;
        else if (before->governed)
            tracker_.forget();
        else
            tracker_.ran(*before);
        block_size_ = addr - block_addr_;
    }
}

void Board::on_rom_slot(uint32_t addr) {
    const int idx = rom_.service_at(addr);
    if (idx < 0) return;  // the second instruction of a slot
    const RomService& svc = rom_.services()[idx];
    uint32_t args[8] = {};
    for (unsigned i = 0; i < svc.nargs && i < 4; ++i) args[i] = core_.reg(UC_ARM_REG_R0 + i);
    const uint32_t sp = core_.reg(UC_ARM_REG_SP);
    for (unsigned i = 4; i < svc.nargs && i < 8; ++i) args[i] = core_.read32(sp + 4 * (i - 4));
    // The service acts when its entry instruction starts, in block mode as in exact mode (which
    // charges an instruction after this hook has run).
    const uint64_t block_end = cycles_;
    const uint64_t at = block_insn_time(addr);
    cycles_ = at;
    if (logging_) rom_log_.push_back(RomCall{seq_++, cycles_, svc.name, std::vector<uint32_t>(args, args + svc.nargs)});
    const uint32_t r = svc.act(*this, args);
    cycles_ = block_end + (cycles_ - at);
    if (svc.returns) core_.set_reg(UC_ARM_REG_R0, r);
    if (fault_pending_) {
        uncount_from(addr);
        stop_before(addr);
    }
}

void Board::on_interrupt(uint32_t intno) {
    const uint32_t pc = core_.reg(UC_ARM_REG_PC);
    if (intno == 8 || (intno == 3 && pc >= 0xFFFFFFE0)) {
        return_from_exception(pc);
        return;
    }
    if (intno == 2) {  // supervisor call
        nvic_.set_pending(map::kExcSvc);
    } else {
        // An undefined instruction, a breakpoint with no debugger, a bad fetch: a hard fault.
        fault_pending_ = true;
    }
    request_stop();
    core_.stop();
}

void Board::add_breakpoint(uint32_t addr) {
    if (breakpoints_.count(addr)) return;
    breakpoints_.emplace(addr, core_.add_code_hook(addr, addr, [this](uint32_t a, uint32_t) {
        if (exact_) return;  // exact mode checks breakpoints itself, in instruction order
        breakpoint_hit_ = true;
        uncount_from(a);
        stop_before(a);
    }));
    flush_code();
}

void Board::remove_breakpoint(uint32_t addr) {
    if (breakpoints_.erase(addr)) flush_code();
}

void Board::add_watchpoint(uint32_t addr, uint32_t len, bool on_write, bool on_read) {
    if (len == 0) len = 1;
    Watch w{addr, len, on_write, on_read, {}};
    auto hit = [this](bool write) {
        return [this, write](uint32_t a, unsigned, uint32_t v) {
            watch_hit_ = WatchHit{a, v, write};
            watch_triggered_ = true;
            request_stop();
        };
    };
    if (on_write) w.hook = core_.add_mem_write_hook(addr, addr + len - 1, hit(true));
    Core::Hook read_hook;
    if (on_read) read_hook = core_.add_mem_read_hook(addr, addr + len - 1, hit(false));
    watches_.push_back(std::move(w));
    if (on_read) watches_.push_back(Watch{addr, len, false, true, std::move(read_hook)});
    flush_code();
}

void Board::remove_watchpoint(uint32_t addr, uint32_t len, bool on_write, bool on_read) {
    if (len == 0) len = 1;
    std::erase_if(watches_, [&](const Watch& w) {
        return w.addr == addr && w.len == len && ((on_write && w.on_write) || (on_read && w.on_read && !w.on_write));
    });
    flush_code();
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
        if (Page* p = page_of(a)) {
            const uint32_t word = p->model->read((a - p->base) & ~3u, 4);
            for (uint32_t b = a & 3; b < 4 && i < len; ++b, ++i) bytes[i] = uint8_t(word >> (8 * b));
            continue;
        }
        core_.read(a, bytes + i, 1);  // throws on unmapped memory
        ++i;
    }
}

void Board::track_stack(bool on) {
    track_stack_ = on;
    stack_low_ = 0xFFFFFFFF;
    if (on)
        stack_hook_ = core_.add_mem_write_hook(map::kRamBase, kRamTop - 1,
                                               [this](uint32_t a, unsigned, uint32_t) { note_stack_write(a); });
    else
        stack_hook_ = Core::Hook();
    flush_code();
}

void Board::track_rom_table_reads(bool on) {
    rom_table_reads_.clear();
    if (on)
        rom_table_hook_ = core_.add_mem_read_hook(map::kRomApiTable, Rom::kSlots - 1, [this](uint32_t a, unsigned, uint32_t) {
            rom_table_reads_.push_back(a);
        });
    else
        rom_table_hook_ = Core::Hook();
    flush_code();
}

void Board::note_stack_write(uint32_t addr) {
    // Only writes at or below the stack pointer's region count: the stack block is the bottom of RAM.
    if (addr < map::kRamBase + 0x200 && addr < stack_low_) stack_low_ = addr;
}

// ---------------------------------------------------------------------------------------------
// Exceptions

bool Board::primask() const { return core_.reg(UC_ARM_REG_PRIMASK) & 1; }

void Board::refresh_mode() {
    // Writing the status register back makes the translator notice a change of handler mode.
    core_.set_reg(UC_ARM_REG_CPSR, core_.reg(UC_ARM_REG_CPSR));
}

void Board::raise_nmi() {
    nvic_.set_pending(map::kExcNmi);
    request_stop();
}

void Board::pend_exception(unsigned exception) {
    nvic_.set_pending(exception);
    request_stop();
}

void Board::take_pending_exception() {
    if (fault_pending_) {
        fault_pending_ = false;
        // A fault while the hard fault or NMI handler runs cannot be taken: the core locks up.
        if (nvic_.execution_priority(false) <= -1) {
            lockup_ = true;
            return;
        }
        nvic_.set_pending(map::kExcHardFault);
    }
    const unsigned exc = nvic_.next_to_take(primask());
    if (!exc && tail_chain_) {
        // The exception the return was chained to is no longer there: it was a plain return.
        cycles_ += cycles::kExceptionReturn - cycles::kTailChain;
        tail_chain_ = false;
    }
    if (exc) enter_exception(exc);
}

void Board::enter_exception(unsigned exception) {
    const uint32_t control = core_.reg(UC_ARM_REG_CONTROL);
    const bool fp = control & 0x4;
    const uint32_t frame = fp ? 0x68 : 0x20;
    const uint32_t sp = core_.reg(UC_ARM_REG_SP);
    const bool pad = sp & 4;
    const uint32_t fsp = (sp - frame) & ~7u;
    if (fsp < map::kRamBase || sp > kRamTop) {
        lockup_ = true;  // the frame cannot be pushed: the stack has left RAM
        return;
    }
    const bool from_handler = core_.reg(UC_ARM_REG_IPSR) != 0;
    uint32_t w[26] = {};
    w[0] = core_.reg(UC_ARM_REG_R0);
    w[1] = core_.reg(UC_ARM_REG_R1);
    w[2] = core_.reg(UC_ARM_REG_R2);
    w[3] = core_.reg(UC_ARM_REG_R3);
    w[4] = core_.reg(UC_ARM_REG_R12);
    w[5] = core_.reg(UC_ARM_REG_LR);
    w[6] = core_.reg(UC_ARM_REG_PC);
    w[7] = (core_.reg(UC_ARM_REG_XPSR) & ~(1u << 9)) | (pad ? (1u << 9) : 0) | (1u << 24);
    if (fp) {
        for (int i = 0; i < 16; ++i) w[8 + i] = core_.reg(UC_ARM_REG_S0 + i);
        w[24] = core_.reg(UC_ARM_REG_FPSCR);
    }
    core_.write(fsp, w, frame);
    if (track_stack_) note_stack_write(fsp);
    core_.set_reg(UC_ARM_REG_SP, fsp);
    uint32_t exc_return = from_handler ? 0xFFFFFFF1 : 0xFFFFFFF9;
    if (fp) exc_return &= ~0x10u;
    core_.set_reg(UC_ARM_REG_LR, exc_return);
    core_.set_reg(UC_ARM_REG_CONTROL, control & ~0x4u);
    nvic_.activate(exception);
    core_.set_reg(UC_ARM_REG_IPSR, exception);
    refresh_mode();
    const uint32_t vector = core_.read32(map::kFlashBase + 4 * exception);
    core_.set_reg(UC_ARM_REG_PC, vector | 1u);
    ++exceptions_taken_;
    if (on_exception_) on_exception_(cycles_, exception, true);
    // Stacking, the vector fetch and the handler's first fetch; a tail-chained entry was charged
    // with the return that led into it.
    if (!tail_chain_) cycles_ += cycles::kExceptionEntry;
    tail_chain_ = false;
    tracker_.forget();
    if (!(vector & 1)) fault_pending_ = true;  // a vector without the Thumb bit faults at once
}

void Board::return_from_exception(uint32_t exc_return) {
    const unsigned exception = core_.reg(UC_ARM_REG_IPSR) & 0x1FF;
    const bool fp = !(exc_return & 0x10);
    const uint32_t frame = fp ? 0x68 : 0x20;
    const uint32_t sp = core_.reg(UC_ARM_REG_SP);
    uint32_t w[26] = {};
    core_.read(sp, w, frame);
    nvic_.deactivate(exception);
    // Another exception waiting that may preempt what is returned to is tail-chained: the core goes
    // from this handler to that one without unstacking and stacking again.
    const bool chain = nvic_.next_to_take(primask()) != 0;
    cycles_ += chain ? cycles::kTailChain : cycles::kExceptionReturn;
    tail_chain_ = chain;
    tracker_.forget();
    if (on_exception_) on_exception_(cycles_, exception, false);
    core_.set_reg(UC_ARM_REG_R0, w[0]);
    core_.set_reg(UC_ARM_REG_R1, w[1]);
    core_.set_reg(UC_ARM_REG_R2, w[2]);
    core_.set_reg(UC_ARM_REG_R3, w[3]);
    core_.set_reg(UC_ARM_REG_R12, w[4]);
    core_.set_reg(UC_ARM_REG_LR, w[5]);
    if (fp) {
        for (int i = 0; i < 16; ++i) core_.set_reg(UC_ARM_REG_S0 + i, w[8 + i]);
        core_.set_reg(UC_ARM_REG_FPSCR, w[24]);
    }
    const uint32_t control = core_.reg(UC_ARM_REG_CONTROL);
    core_.set_reg(UC_ARM_REG_CONTROL, fp ? (control | 0x4u) : (control & ~0x4u));
    core_.set_reg(UC_ARM_REG_SP, sp + frame + ((w[7] & (1u << 9)) ? 4 : 0));
    core_.set_reg(UC_ARM_REG_IPSR, w[7] & 0x1FF);
    core_.set_reg(UC_ARM_REG_XPSR_NZCVQG, w[7]);
    refresh_mode();
    core_.set_reg(UC_ARM_REG_PC, w[6] | 1u);
    // Tail-chain: another exception waiting is taken before the interrupted code runs again
    // (at the next block boundary, which is the popped return address).
    if (nvic_.next_to_take(primask())) request_stop();
}

// ---------------------------------------------------------------------------------------------
// Running

bool Board::at_self_branch(uint32_t pc) const {
    if (pc < map::kFlashBase || pc >= map::kFlashBase + map::kFlashSize - 2) return false;
    uint16_t hw = 0;
    core_.read(pc, &hw, 2);
    return hw == 0xE7FE;  // b . : nothing changes until an exception is taken
}

Parked Board::parked() const {
    if (lockup_) return Parked::Lockup;
    const uint32_t p = core_.reg(UC_ARM_REG_PC);
    if (!at_self_branch(p)) return Parked::No;
    if (p == addr_nmi_) return Parked::Nmi;
    if (p == addr_fault_) return Parked::Fault;
    if (p == addr_default_) return Parked::Default;
    // A branch to itself in thread mode: the loop the runtime enters should main return.
    if (core_.reg(UC_ARM_REG_IPSR) == 0) return Parked::AfterMain;
    return Parked::No;
}

StopReason Board::run_until(uint64_t limit) {
    call_returned_ = breakpoint_hit_ = watch_triggered_ = false;
    for (;;) {
        // Events after the end of the run wait for the next run, even when the last instruction
        // ran past it.
        events_.run_due(std::min(cycles_, limit));
        if (call_returned_) return StopReason::CallReturned;
        if (breakpoint_hit_) return StopReason::Breakpoint;
        if (watch_triggered_) return StopReason::Watchpoint;
        if (halt_requested_.exchange(false)) return StopReason::Halted;
        if (!lockup_) take_pending_exception();
        const Parked where = parked();
        if (stop_when_parked_ && where != Parked::No && where != Parked::AfterMain) return StopReason::Parked;
        if (cycles_ >= limit) return StopReason::Limit;
        run_limit_ = limit;
        slice_end_ = std::min(limit, events_.next_time());
        const uint32_t pc = core_.reg(UC_ARM_REG_PC);
        if (lockup_) {
            // Nothing runs until the next event: let board time jump to it.
            if (!nvic_.next_to_take(primask())) cycles_ = std::max(cycles_, slice_end_);
            continue;
        }
        if (warp_ && !exact_ && at_self_branch(pc)) {
            // Nothing can change until the next event: jump to the iteration of the loop at which
            // the board would have stopped.
            if (!nvic_.next_to_take(primask())) cycles_ = self_branch_warp_target(pc, slice_end_);
            continue;
        }
        // Events and exceptions happen between slices: a loop must prove itself idle afresh.
        prev_block_ = 0xFFFFFFFF;
        loop_regs_valid_ = false;
        side_effect_ = false;
        resume_pc_.reset();
        exact_stop_requested_ = false;
        const uc_err err = core_.start(pc);
        if (resume_pc_) core_.set_reg(UC_ARM_REG_PC, *resume_pc_ | 1u);
        for (const auto& [begin, end] : flush_after_run_) core_.flush_translations(begin, end);
        flush_after_run_.clear();
        if (err != UC_ERR_OK) {
            // Unmapped or protected access, undefined instruction, lost Thumb bit: a hard fault.
            fault_pending_ = true;
        }
        if (slice_end_ == kNever) slice_end_ = limit;
    }
}

uint64_t Board::self_branch_warp_target(uint32_t pc, uint64_t until) {
    // `b .` runs as a block of its own: the first time with whatever the branch into it owes,
    // then each time 1 + P. Charge whole iterations up to the first block start at or past until.
    const cycles::Block& bt = block_timing(pc, 2);
    uint64_t t = cycles_;
    if (t >= until) return t;
    const cycles::Insn& b = bt.insns.front();
    t += uint64_t(int64_t(bt.cycles) + tracker_.arrive(b));
    tracker_.ran(b);
    ++instructions_;
    const uint64_t n = uint64_t(int64_t(bt.cycles) + tracker_.arrive(b));
    if (t < until && n) {
        const uint64_t k = (until - t + n - 1) / n;
        t += k * n;
        instructions_ += k;
    }
    warped_ += t - cycles_;
    return t;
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
    static constexpr int kSaved[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                     UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                     UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,
                                     UC_ARM_REG_PC,  UC_ARM_REG_XPSR_NZCVQG, UC_ARM_REG_PRIMASK};
    uint32_t saved[std::size(kSaved)];
    for (size_t i = 0; i < std::size(kSaved); ++i) saved[i] = core_.reg(kSaved[i]);

    uint32_t sp = core_.reg(UC_ARM_REG_SP);
    if (sp < map::kRamBase + 0x40 || sp > kRamTop) sp = core_.read32(map::kFlashBase);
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
    tracker_.forget();  // a call starts afresh

    const StopReason r = run_until(now() + max_cycles);
    const uint32_t result = core_.reg(UC_ARM_REG_R0);
    const Parked where = parked();
    if (r != StopReason::CallReturned) {
        const std::string at = image_.describe(core_.reg(UC_ARM_REG_PC));
        throw std::runtime_error(fmt::format("call to {} did not return (stopped at {}, {})", image_.describe(addr), at,
                                             where == Parked::No ? "cycle limit" : to_string(where)));
    }
    for (size_t i = 0; i < std::size(kSaved); ++i)
        core_.set_reg(kSaved[i], kSaved[i] == UC_ARM_REG_PC ? (saved[i] | 1u) : saved[i]);
    return result;
}

void Board::write_bytes(uint32_t addr, const void* data, size_t len) {
    core_.write(addr, data, len);
    const uint64_t end = uint64_t{addr} + len;
    const bool code = (addr < map::kFlashBase + map::kFlashSize) ||
                      (end > map::kRomBase && addr < map::kRomBase + map::kRomSize);
    if (!code) return;
    block_cache_.fill(BlockCacheSlot{});
    cur_block_ = nullptr;
    insns_.clear();
    blocks_.clear();
    timed_hooks_.clear();
    tracker_.forget();
    pure_blocks_.clear();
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
