#pragma once
// The board's bus to its peripheral registers: 4 KiB pages served by the peripheral models, the
// clock gate in front of each (an unclocked peripheral does not answer and the access faults),
// the access log, and a debugger's view that reads registers without logging, gating or side
// effects. Accesses come from instructions (through the emulator's MMIO callbacks) or from ROM
// services acting on the models.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bus/access_logs.h"
#include "sim/bus/unmodelled.h"
#include "sim/cpu/clock.h"
#include "sim/cpu/core.h"
#include "sim/periph/peripheral.h"

namespace brindle::sim {

class SysCtl;

class Bus {
public:
    static constexpr uint32_t kPageSize = 0x1000;

    // What the bus tells the board.
    struct Owner {
        virtual void bus_fault(uint32_t addr, bool write) = 0;  // an access answered with a bus fault
        virtual void after_write() = 0;                         // a register write may have made an interrupt takeable
        // An instruction's access to addr: board time is the instruction's own while the scope
        // returned lives (a block of code is charged whole before its instructions run).
        [[nodiscard]] virtual Clock::At at_access(uint32_t addr, unsigned width, bool write) = 0;
        // An access reached what the board does not model. The bus says what it reached (kind,
        // address, access, width, value, block, register, place, note); the code that made it is
        // the board's to add (the instruction, or the ROM service when by_rom).
        virtual void unmodelled(UnmodelledAccess a, bool by_rom) = 0;
        // A later access at an address already reported: counted, true; false for a new one.
        virtual bool unmodelled_again(uint32_t addr, bool write) = 0;

    protected:
        ~Owner() = default;
    };

    Bus(Core& core, const SysCtl& clocks, AccessLogs& logs, const Clock& clock, Owner& owner)
        : core_(core), clocks_(clocks), logs_(logs), clock_(clock), owner_(owner) {}

    // Maps the page at base to model; gate is the peripheral identifier whose clock the page
    // needs (0: always accessible); name is the block's, as logs and the debugger show it.
    void attach(uint32_t base, Peripheral& model, uint32_t gate, std::string name);

    // Where the block at base ends, for the reports of accesses the board does not model: what an
    // offset without a register means there (reads give 0, writes are ignored, and why), and the
    // registers whose lines are connected to nothing on this board, with what that means and a
    // short mark for the debugger's listing.
    struct Gaps {
        std::string no_register;
        std::vector<uint32_t> unconnected = {};
        std::string unconnected_note = {};
        std::string mark = {};
    };
    void describe_gaps(uint32_t base, Gaps gaps);
    // Whether accesses the board does not model are looked for (off: they cost nothing).
    void check_gaps(bool on) { check_gaps_ = on; }
    // An access at an address no page serves, as the reports describe it: the device region it lies
    // in and the blocks the board has; nothing outside the device regions.
    std::optional<UnmodelledAccess> no_block(uint32_t addr, unsigned width, bool write, uint32_t value) const;
    // A page whose clock is off refuses instructions' accesses in the emulator itself, so the
    // access fails before it happens and the fault is precise (the load's register keeps its
    // value, the store changes nothing, the PC is the instruction's). Called whenever the clock
    // gates may have changed; cheap when they have not.
    void sync_gates();

    // Accesses made by ROM services (logged as such; clock gating applies). An address no page
    // serves faults.
    uint32_t rom_read(uint32_t addr);
    void rom_write(uint32_t addr, uint32_t value);

    // The debugger's view: the page's register through its model, no log, gate or side effect.
    // False when no page serves addr.
    bool debug_read(uint32_t addr, uint32_t& word);
    // What an instruction's read of the word at addr would return now, if the read can be known
    // in advance: a clocked page and a register that does not move with board time alone.
    bool peek(uint32_t addr, uint32_t& word);

    // An instruction's read of addr that the board stands in for, logged as the read itself
    // would be when it ran now (a read with no effect and the value given: the flag register's
    // first poll of a ROM wait that idle warp takes up whole).
    void log_read(uint32_t addr, unsigned width, uint32_t value) { log(addr, width, false, value, false); }

    // The register at addr as logs and the debugger name it, from its model's table: block and
    // register ("UART0.DR"), with the byte for an access inside a word ("GPIOA.PCTL+1"), block
    // and offset where the model names no register ("UART0+0x044"); empty where no page is.
    std::string register_name(uint32_t addr) const;

    // A page's block as the debugger lists it.
    struct Block {
        std::string_view name;
        uint32_t base;
        const Peripheral* model;
        bool clocked;           // an instruction's access would be answered now
        std::string_view mark;  // what the board leaves out of it, in a few words, or empty
    };
    std::vector<Block> blocks() const;

    // True once since the last call when an access changed peripheral state or read a register
    // that moves with board time alone: a loop that made one is not idle.
    bool take_activity() {
        const bool a = activity_;
        activity_ = false;
        return a;
    }
    void clear_activity() { activity_ = false; }

private:
    struct Page {
        Bus* bus;
        uint32_t base;
        Peripheral* model;
        uint32_t gate;
        std::string name;
        bool open = true;  // instructions may access it (what the emulator's protection says)
        Gaps gaps{"a register the board does not model: reads give 0, writes are ignored"};
        std::vector<bool> reported = {};  // by word: an access there is reported (worked out once)
    };
    Page* page_of(uint32_t addr);
    const Page* find_page(uint32_t addr) const;
    uint32_t read(Page& p, uint32_t off, unsigned width, bool by_rom);
    void write(Page& p, uint32_t off, unsigned width, uint32_t value, bool by_rom);
    // Inlined into read() and write(), which the emulator calls for every register access.
    [[gnu::always_inline]] inline uint32_t read_now(Page& p, uint32_t off, unsigned width, bool by_rom);
    [[gnu::always_inline]] inline void write_now(Page& p, uint32_t off, unsigned width, uint32_t value, bool by_rom);
    bool clocked(const Page& p) const;
    void log(uint32_t addr, unsigned width, bool write, uint32_t value, bool by_rom) {
        if (logs_.on)
            logs_.mmio.push_back(
                MmioAccess{logs_.next_seq(), clock_.now(), addr, static_cast<uint8_t>(width), write, value, by_rom});
    }
    void check_gap(Page& p, uint32_t off, unsigned width, bool write, uint32_t value, bool by_rom);

    Core& core_;
    const SysCtl& clocks_;
    AccessLogs& logs_;
    const Clock& clock_;
    Owner& owner_;
    std::deque<Page> pages_;  // stable addresses: the emulator's callbacks hold them
    Page* last_ = nullptr;    // the page page_of() found last
    bool activity_ = false;
    bool check_gaps_ = true;
    uint64_t gates_synced_ = ~0ull;  // the clock gates' change count when the pages last followed them
};

}  // namespace brindle::sim
