#pragma once
// The virtual board: the firmware image running on an emulated Cortex-M4 with the peripheral
// models it talks to. Board is the one front door; it composes the parts that do the work: the
// core (cpu/core.h), its exception unit (cpu/exception_unit.h), what is known about each block of
// code (cpu/block_cache.h), board time and charging it to code (cpu/clock.h, cpu/block_clock.h),
// the bus to the peripheral models (bus/bus.h), the ROM's services (periph/rom_calls.h), probes on
// memory (probe/probes.h), exact mode (run/exact_mode.h), sleep (run/sleep.h), idle warp
// (run/idle_warp.h) and the stop state (run/stop_state.h). Board time is counted in core cycles
// as the Cortex-M4 spends them (cpu/cycle_model.h: instruction classes, pipeline refills, load
// pipelining, divides by operand, exception entry, return and tail-chain), at the system clock the
// firmware configured; every peripheral event is scheduled on that clock and the DWT cycle counter
// (cpu/dwt.h) counts it. The CPU runs in long slices that end at the next scheduled event;
// exceptions are taken between slices (run/run_until.cpp).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim/board_attachment.h"
#include "sim/bus/access_logs.h"
#include "sim/bus/bus.h"
#include "sim/cpu/block_cache.h"
#include "sim/cpu/block_clock.h"
#include "sim/cpu/block_reach.h"
#include "sim/cpu/core.h"
#include "sim/cpu/cycle_model.h"
#include "sim/cpu/dwt.h"
#include "sim/cpu/exception_unit.h"
#include "sim/cpu/instruction_checks.h"
#include "sim/cpu/unprivileged_thread.h"
#include "sim/elf/elf_image.h"
#include "sim/elf/image_format.h"
#include "sim/events.h"
#include "sim/periph/gpio.h"
#include "sim/periph/input_pin.h"
#include "sim/periph/peripheral.h"
#include "sim/periph/rom.h"
#include "sim/periph/sysctl.h"
#include "sim/periph/timer.h"
#include "sim/periph/uart.h"
#include "sim/probe/memory_records.h"
#include "sim/probe/probes.h"
#include "sim/run/debug_points.h"
#include "sim/run/exact_mode.h"
#include "sim/run/idle_warp.h"
#include "sim/run/sleep.h"
#include "sim/run/stop_state.h"
#include "sim/signal/edge_source.h"
#include "sim/trace/access_log.h"

namespace brindle::sim {

// Where the core has come to rest, if anywhere.
enum class Parked { No, Nmi, Fault, Default, AfterMain, Lockup };
const char* to_string(Parked p);

enum class StopReason { Limit, CallReturned, Breakpoint, Parked, Watchpoint, Halted };

// What a reset starts again. Every kind resets the core (registers cleared, thread mode on the main
// stack and the program counter from the vector table, nothing pending) and every peripheral; RAM
// keeps what it holds (real RAM is not cleared by a reset).
enum class ResetKind {
    PowerOn,   // also board time from 0, the signal from its start, logs emptied, the image in flash
    Debugger,  // a debugger's reset: the same, but flash keeps what was loaded into it
    System,    // AIRCR.SYSRESETREQ: board time, memory, the signal, logs and observers go on
};

class Board : private PeripheralOwner, private Bus::Owner, private RomContext {
public:
    // Loads the image (throws ImageError) and maps the board's memory; call reset() to start it.
    // The emulator's translation buffer has the size given (its memory is the board's largest).
    explicit Board(const std::string& elf_path, ImageFormat format = ImageFormat::ByName,
                   uint32_t translation_buffer_bytes = Core::kDefaultTranslationBuffer);
    ~Board() override;

    // Resets the board (see ResetKind), between runs: a system reset the firmware requests is taken
    // this way at the end of the instruction that asked. The models are the same objects before
    // and after; what the board is built with (which peripherals it carries, who watches a serial
    // line, a FIFO depth a benchmark chose) stays. What was worked out about the code is kept
    // while the code is the same.
    void reset(ResetKind kind = ResetKind::PowerOn);
    // Fills RAM with a byte (what a reset leaves there).
    void fill_ram(uint8_t byte);

    // --- running -------------------------------------------------------------------------
    StopReason run_until(uint64_t cycle);
    StopReason run_for(uint64_t cycles) { return run_until(now() + cycles); }
    // Runs until the instruction at addr is about to execute; false when max_cycles passed first.
    bool run_to(uint32_t addr, uint64_t max_cycles);
    bool run_to(std::string_view symbol, uint64_t max_cycles) { return run_to(image_.address_of(symbol), max_cycles); }
    // Calls a function of the image with integer/pointer arguments (beyond four go on the stack, so
    // variadic functions work) and returns r0. The core's registers are restored afterwards, also
    // when the call does not return (it throws): only a call that ends inside an exception it took
    // (a fault's handler, lockup) leaves the core where it stopped.
    uint32_t call(std::string_view symbol, std::vector<uint32_t> args = {}, uint64_t max_cycles = 50'000'000);
    uint32_t call_addr(uint32_t addr, std::vector<uint32_t> args = {}, uint64_t max_cycles = 50'000'000);
    // Stop a run as soon as the core rests in a terminal handler (default on).
    void set_stop_when_parked(bool on) { stop_when_parked_ = on; }

    // --- time -------------------------------------------------------------------------------
    uint64_t now() const override { return block_clock_.now(); }
    // Board time when the block now running started (its whole static cost and the refill into it
    // are charged then): what came before belongs to the code that ran before, including the costs
    // its own instructions added as they ran (divides, ROM services) and idle warp's repeats of it.
    // Block mode only (exact mode charges each instruction as it starts); before any block, now.
    uint64_t block_started() const { return block_clock_.block_started(exact_.on()); }
    uint64_t system_clock_hz() const override;
    uint64_t cycles_from_ps(int64_t ps) const;
    int64_t ps_from_cycles(uint64_t cycles) const;

    // --- input signal on PF0 ----------------------------------------------------------------
    void schedule_pin_edge(uint64_t cycle, bool level) { pin_->schedule_edge(cycle, level); }
    // Edges in picoseconds, pulled as needed.
    void set_input(std::unique_ptr<EdgeSource> source) { pin_->set_source(std::move(source)); }
    uint64_t edges_sent() const { return pin_->edges_sent(); }
    // Edges that came within one clock tick of the edge before: the pin is sampled once a tick, so
    // such an edge is not seen on its own (a rising edge in the same tick as a captured one is
    // not captured again).
    uint64_t edges_too_fast() const { return pin_->edges_too_fast(); }
    bool input_exhausted() const { return pin_->exhausted(); }

    // Observers for traces: the PF0 line, and exception entry (true) and return (false).
    void on_pin_edge(std::function<void(uint64_t cycle, bool level)> fn) { pin_->on_edge(std::move(fn)); }
    void on_exception(std::function<void(uint64_t cycle, unsigned exception, bool enter)> fn) {
        on_exception_ = std::move(fn);
    }

    // Idle time-warp: while the core only polls memory and nothing is pending, board time jumps to
    // the next scheduled event. It changes nothing observable; off runs every polling instruction.
    void set_idle_warp(bool on) { warp_.enabled = on; }
    uint64_t warped_cycles() const { return warp_.warped(); }

    // Exact mode: board time advances instruction by instruction (a code hook on all code), so a
    // run can end, and an event be delivered, at any instruction boundary. Slower; for tests that
    // sweep boundaries, for single-stepping and for profiles. Idle warp is off while it is on.
    void set_exact(bool on);
    bool exact() const { return exact_.on(); }
    // Exact mode only: runs exactly n instructions (fewer if the core parks first); taking an
    // exception counts as one.
    void step(uint64_t n = 1);
    // Called before each instruction in exact mode (address, board time).
    void on_instruction(std::function<void(uint32_t addr)> fn) { exact_.on_insn = std::move(fn); }

    // --- the core ---------------------------------------------------------------------------
    Parked parked() const;
    uint32_t pc() const { return core_.reg(UC_ARM_REG_PC); }
    uint32_t reg(int id) const { return core_.reg(id); }
    void set_reg(int id, uint32_t v) {
        core_.set_reg(id, v);
        // A debugger or test may change the core's privilege.
        if (id == UC_ARM_REG_CONTROL || id == UC_ARM_REG_IPSR || id == UC_ARM_REG_XPSR) unprivileged_.sync();
    }
    uint32_t read32(uint32_t addr) const { return core_.read32(addr); }
    uint8_t read8(uint32_t addr) const;
    void write32(uint32_t addr, uint32_t v) { core_.write32(addr, v); }
    void write8(uint32_t addr, uint8_t v) { core_.write(addr, &v, 1); }
    // Writes memory as a debugger or test does (flash included). Code written this way is what runs:
    // translations and what the board has worked out about the code there are dropped.
    void write_bytes(uint32_t addr, const void* data, size_t len);
    std::string read_string(uint32_t addr, size_t max = 4096) const;
    void raise_nmi();
    // End the current slice at the next block boundary, so pending interrupts are looked at.
    void request_stop() { slice_end_ = 0; }
    void pend_exception(unsigned exception);
    const ElfImage& image() const { return image_; }
    uint64_t instructions() const { return block_clock_.instructions(); }
    Dwt& dwt() { return *dwt_; }
    uint64_t exceptions_taken() const { return exceptions_.taken(); }
    // Lowest stack address written since enable (by code or an exception frame).
    void track_stack(bool on) { records_.track_stack(on); }
    uint32_t stack_low_water() const { return records_.stack_low_water(); }
    // The main stack's block, from the image.
    const StackRange& stack_range() const { return stack_; }

    // Records every store into [begin, end) (see ram_writes()).
    void watch_ram(uint32_t begin, uint32_t end) { records_.watch_ram(begin, end); }
    const std::vector<RamWrite>& ram_writes() const { return logs_.ram; }

    // Reads the image makes of the ROM's API and service tables (addresses, in order).
    void track_rom_table_reads(bool on) { records_.track_rom_table_reads(on); }
    const std::vector<uint32_t>& rom_table_reads() const { return records_.rom_table_reads(); }

    // Watchpoints on RAM: a run stops after the instruction that wrote (or read) the range. Exact
    // mode stops at the very next instruction; otherwise at the next block boundary. The watch is
    // removed when its handle goes.
    using WatchHit = DebugPoints::WatchHit;
    using Watchpoint = DebugPoints::Watch;
    [[nodiscard]] Watchpoint add_watchpoint(uint32_t addr, uint32_t len, bool on_write, bool on_read) {
        return debug_points_.add_watchpoint(addr, len, on_write, on_read);
    }
    std::optional<WatchHit> last_watch_hit() const { return debug_points_.last_hit(); }

    // Ends the current run at the next instruction boundary (exact mode) or block boundary, with
    // StopReason::Halted. Safe to call from another thread or a signal handler.
    void request_halt() { stop_.request_halt(); }

    // A probe on the stores (or loads) code makes in [begin, end]; removed when the handle goes.
    // sees_frames: also told of the exception frames the board pushes.
    [[nodiscard]] Probes::Probe add_probe(Probes::Access access, uint32_t begin, uint32_t end, Probes::Fn fn,
                                          bool sees_frames = false) {
        return probes_.add(access, begin, end, std::move(fn), sees_frames);
    }

    // A debugger's view of memory: RAM, flash and ROM as they are, peripheral registers through
    // their models without logging, clock gating or side effects. Throws on unmapped addresses.
    uint32_t debug_read32(uint32_t addr);
    void debug_read(uint32_t addr, void* out, size_t len);

    // Breakpoints: a run stops before the instruction at addr.
    void add_breakpoint(uint32_t addr) { debug_points_.add_breakpoint(addr); }
    void remove_breakpoint(uint32_t addr) { debug_points_.remove_breakpoint(addr); }

    // --- observing the core -------------------------------------------------------------------
    // Hooks for tools and tests, between runs: each sees the code that runs from the next run on,
    // code that ran before included (the emulator calls a hook only from code translated after it
    // was added, so the translations it must see made again are dropped here, and no others). The
    // handle removes the hook when it goes. Loads and stores are observed with add_probe.
    // At the start of every block of code the core runs: its address and its size in bytes.
    [[nodiscard]] Core::Hook add_block_hook(Core::CodeHook fn);
    // Before each instruction in [begin, end] (both ends included) runs.
    [[nodiscard]] Core::Hook add_code_hook(uint32_t begin, uint32_t end, Core::CodeHook fn);
    // The emulator's translations made since the board was built, and how often it flushed its
    // buffer whole to make room.
    struct TranslationStats {
        uint64_t translations = 0, flushes = 0;
    };
    TranslationStats translation_stats() const { return {core_.translations(), core_.translation_flushes()}; }

    // --- peripherals and logs ---------------------------------------------------------------
    SysCtl& sysctl() { return sysctl_; }
    // Which peripherals the board carries (all of this chip's by default): configuration that
    // every reset keeps.
    void set_present(uint32_t id, bool present) { presence_.set(id, present); }
    // The core's exception state and its system control space (interrupt controller, SCB, SysTick).
    ExceptionModel& exceptions() { return exceptions_.model(); }
    Scs& scs() { return exceptions_.scs(); }
    ExceptionUnit& exception_unit() { return exceptions_; }
    const ExceptionUnit& exception_unit() const { return exceptions_; }
    GpioPort& gpio(unsigned port) { return *gpio_.at(port); }
    Timer& timer0() { return *timer0_; }
    Uart& uart(unsigned n) { return *uart_.at(n); }
    const Rom& rom() const { return rom_; }
    const std::vector<MmioAccess>& mmio_log() const { return logs_.mmio; }
    // The peripheral register at addr by its block's and its own name ("UART0.DR"), as the
    // model's table names it; empty outside the peripheral pages. Logs keep addresses: names
    // are looked up when a record is shown.
    std::string register_name(uint32_t addr) const { return bus_.register_name(addr); }
    // The blocks of peripheral registers, for the debugger's listing.
    std::vector<Bus::Block> register_blocks() const { return bus_.blocks(); }
    const std::vector<RomCall>& rom_log() const { return logs_.rom; }
    void clear_logs();
    // Register-access and ROM-call logs are kept by default; long runs that do not read them can
    // switch them off.
    void set_logging(bool on) { logs_.on = on; }
    // Accesses the image made that the board does not model, one record per address, and what a
    // run does about them (warn by default: recorded, and the access acts as it always has; error:
    // recorded, and the current run halts; ignore: nothing recorded). Kept across resets: the
    // record is the board's whole life.
    const UnmodelledRecord& unmodelled() const { return unmodelled_; }
    void set_unmodelled_policy(UnmodelledPolicy p) {
        unmodelled_.set_policy(p);
        bus_.check_gaps(p != UnmodelledPolicy::Ignore);
    }
    void on_unmodelled(std::function<void(const UnmodelledAccess&)> fn) { unmodelled_.on_new(std::move(fn)); }

    // Register accesses made by ROM services (logged as such; clock gating applies). Within a
    // service, an access that faults is the service's last: a ROM routine's load or store that
    // faults is where the routine stops.
    uint32_t rom_read(uint32_t addr) { return service_stopped() ? 0 : bus_.rom_read(addr); }
    void rom_write(uint32_t addr, uint32_t value) {
        if (!service_stopped()) bus_.rom_write(addr, value);
    }

private:
    // --- board.cpp: wiring, reset, the memory map, the bus's and the models' calls -------------
    void map_memory();
    void build_models();
    void flush_code();
    void reset_models();
    void restart_core();
    // Code was written since the board last worked out what its blocks are (a debugger's or a
    // test's patch): what was worked out is about other code, and a reset, which loads the
    // image again, forgets it.
    bool code_written_ = false;
    void forget_code();
    MemoryMap memory_map() const;
    bool readable(uint32_t addr, uint32_t len) const;
    bool writable(uint32_t addr, uint32_t len) const;
    // RomContext: what a ROM service reaches
    uint32_t read(uint32_t addr) override { return rom_read(addr); }
    void write(uint32_t addr, uint32_t value) override { rom_write(addr, value); }
    SysCtl& system_control() override { return sysctl_; }
    void look_at_interrupts() override { request_stop(); }
    // PeripheralOwner
    void schedule(uint64_t cycle, Event fn) override;
    void set_irq_line(unsigned line, bool level) override;
    // Bus::Owner
    void bus_fault(uint32_t addr, bool write) override;
    void after_write() override;
    Clock::At at_access(uint32_t addr, unsigned width, bool write) override;
    void unmodelled(UnmodelledAccess a, bool by_rom) override;
    bool unmodelled_again(uint32_t addr, bool write) override {
        return unmodelled_.count_again(addr, write ? GapAccess::Write : GapAccess::Read);
    }
    void note_unmodelled(UnmodelledAccess a, uint64_t at);
    uint32_t access_pc_ = 0;  // the instruction making the peripheral access being served
    UnmodelledRecord unmodelled_;

    // --- cpu/block_hook.cpp: the emulator's hooks, charging blocks, serving events inside them ---
    void install_hooks();
    void on_block(uint32_t addr, uint32_t size);
    // Every block but a pure loop's further iterations: kept out of line, so that those stay short.
    [[gnu::noinline]] void on_other_block(uint32_t addr, uint32_t size);
    bool serve_events_inline();
    // The ROM's transmit wait goes round (its flag register says the FIFO is full; flags: what
    // the register reads).
    bool rom_wait_spins(uint32_t* flags = nullptr);
    // The turn of the wait about to run goes round with nothing between it and the next turn:
    // that turn is taken up at once (idle warp skips from there), and the emulator runs the block
    // once, as the last turn.
    bool wait_turn_goes_round(const cycles::Block& b, uint32_t& flags);
    void stand_in_for_wait_turn(uint32_t addr, uint32_t size, uint32_t flags);
    bool standing_in_ = false;  // the next turn's block hook is being taken up
    bool observed_ = false;     // a hook of a tool or test sees the code the ROM runs (board_observers.cpp)
    void on_interrupt(uint32_t intno);
    void uncount_from(uint32_t addr);
    void stop_before(uint32_t addr);
    // When the instruction making an access to addr runs, and which one it is (access_pc_).
    uint64_t access_time(uint32_t addr, unsigned width, bool write);
    // Cycle accounting (cpu/cycle_model.h, cpu/block_clock.h).
    void on_exception_transition(const TransitionInfo& t);
    void instrument(const cycles::Block& b);
    bool instrumented(const BlockInfo& info) const;
    void on_timed_insn(uint32_t addr);
    uint32_t serve_inside(const cycles::Block& b, uint64_t begin, int arrive, uint64_t end, bool skipped);
    bool stop_inside_skipped(const cycles::Block& b, uint64_t iteration, int arrive, uint32_t at);
    uint64_t run_cycles(const cycles::Insn& in) const;
    bool block_hooked(const BlockInfo& info) const;
    // The check before a block's first floating-point instruction (cpu/instruction_checks.h): from
    // the block hook when the block starts with it, else from a hook on it, put there once.
    bool fp_unhooked(const BlockInfo& info, uint32_t addr) const;
    // The instruction hooks and the floating-point check the block at addr still needs, placed
    // now: true when there were any (the core is stopped before the block).
    bool place_missing_hooks(const BlockInfo& info, uint32_t addr);

    // --- cpu/instruction_hooks.cpp ----------------------------------------------------------------
    // Instructions the board acts on as they run, found when their block is first seen, each with a
    // hook of its own: the hints (WFI, WFE: the core sleeps after them until a wake-up event, board
    // time passing to the next event; SEV sets the event register; YIELD), the accesses that must be
    // aligned, which the emulator does not check (each also opens or uses the exclusive monitor when
    // it is one), MSR to CONTROL (the core's privilege may change) and MRS of a mask register
    // (unprivileged, the register gets the mask's value: the core stops after the instruction to
    // give it).
    void hook_block(const BlockInfo& info);
    void hook_fp(const BlockInfo& info);
    // An instruction's bytes: four, or two where only those can be read (a 16-bit instruction at
    // the end of a region).
    std::array<uint8_t, 4> insn_code(uint32_t addr) const;
    void on_hint(uint32_t addr);
    // False when the access faults (the core is stopped before it) or has to wait for the board.
    bool on_aligned_access(uint32_t addr, const std::array<uint8_t, 4>& code);
    void on_mask_read(uint32_t addr);
    void clear_exclusive_monitor();
    std::unordered_map<uint32_t, Core::Hook> insn_hooks_;
    std::optional<UnprivilegedThread::MaskRead> mask_read_;  // given when the run stops
    std::optional<uint32_t> hint_done_;  // where the core goes on after a WFE or YIELD the board completed
    // The local exclusive monitor: the emulator keeps it for LDREX, STREX and CLREX, but exception
    // entry and return clear it too. After one, a STREX with no LDREX since must fail: the board
    // closes the emulator's monitor with a CLREX of its own (in the ROM) before the STREX runs.
    bool monitor_stale_ = false;  // an exception transition came after the last LDREX
    bool clear_monitor_ = false;  // the CLREX is due before the next run
    bool internal_run_ = false;   // the board's own instruction runs: hooks leave it alone

    // --- periph/rom_dispatch.cpp: entering a ROM service --------------------------------------
    void on_rom_slot(uint32_t addr);
    void on_missing_service(uint32_t addr);
    bool serving_ = false;  // a ROM service's handler is acting
    bool service_stopped() const { return serving_ && exceptions_.fault_pending(); }

    // --- run/exact_steps.cpp ------------------------------------------------------------------
    void on_exact_insn(uint32_t addr);
    void hint_inside_it_block(uint32_t addr);
    void charge_exact_insn(uint32_t addr);

    // --- run/run_until.cpp --------------------------------------------------------------------
    bool at_self_branch(uint32_t pc) const;
    uint64_t self_branch_warp_target(uint32_t pc, uint64_t until);
    void locate_data_fault();
    Core::Hook invalid_access_hook_;
    bool reset_requested_ = false;
    std::optional<Core::InvalidAccess> invalid_access_;

    // --- the parts ----------------------------------------------------------------------------
    ElfImage image_;
    BlockClock block_clock_;  // and board time (first: the parts below read the clock)
    Clock& clock() { return block_clock_.clock(); }
    Core core_;
    Rom rom_;
    EventQueue events_;
    Presence presence_;
    SysCtl sysctl_{presence_};
    AccessLogs logs_;
    Bus bus_;
    ExceptionUnit exceptions_;
    UnprivilegedThread unprivileged_{core_, exceptions_, {map::kScsBase, Dwt::kBase}};
    Sleep sleep_{exceptions_};
    InstructionChecks checks_;
    BlockCache blocks_;
    KnownRegisters known_;  // along a block an event falls inside
    IdleWarp warp_;
    StopState stop_;
    Probes probes_;
    MemoryRecords records_;
    DebugPoints debug_points_;
    std::vector<std::unique_ptr<GpioPort>> gpio_;
    std::vector<std::unique_ptr<Uart>> uart_;
    std::unique_ptr<Timer> timer0_;
    std::vector<Peripheral*> models_;         // every peripheral model the board resets
    std::vector<Core::Hook> emulator_hooks_;  // the board's own hooks on the core, for its life

    uint64_t slice_end_ = 0;
    uint64_t run_limit_ = 0;
    std::unordered_map<uint32_t, Core::Hook> timed_hooks_;  // divides and IT-block instructions
    // What one run leaves for the next to go on from, about the code that ran. A reset replaces it
    // whole, so none of it outlives the run it came from.
    struct RunState {
        BlockClock::Repeat repeat;
        // A block the next run executes only up to an instruction inside it, where something is due
        // that the board has to look at (as exact mode looks before every instruction).
        struct Cut {
            uint32_t from, to;
        };
        std::optional<Cut> cut;
        std::optional<uint32_t> wait_base;  // r0 of the transmit wait running, when known without a look
        // What the wait's flag register reads, while the next turn's hook is taken up at the end of
        // the turn that read it (nothing can change it in between).
        std::optional<uint32_t> wait_flags;
    };
    RunState run_;
    bool cut_running_ = false;
    std::vector<std::pair<uint32_t, uint32_t>> flush_after_run_;
    std::function<void(uint64_t, unsigned, bool)> on_exception_;
    std::unique_ptr<Dwt> dwt_;
    std::unique_ptr<ScsWithDemcr> scs_page_;
    std::optional<uint32_t> resume_pc_;
    bool stop_when_parked_ = true;
    StackRange stack_;

    ExactMode exact_{core_};

    std::unique_ptr<InputPin> pin_;  // PF0 and the signal on it

    std::unique_ptr<BoardAttachment> attachment_;  // last: it ends before the parts it watches
};

}  // namespace brindle::sim
