#pragma once
// The device ROM as the board provides it: the API table at 0x01000010, one service table per
// module, and one entry slot per driver service. Entering a slot runs the service's C++ handler,
// which logs the call and acts on the peripheral models through their registers; the slot's own
// instructions then return to the caller. The character-output service really waits in ROM code,
// polling the UART's flag register, so board time passes and interrupts are taken while it waits.
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus/unmodelled.h"
#include "sim/cpu/armv7m.h"
#include "sim/periph/memory_map.h"
#include "sim/periph/rom_calls.h"
#include "sim/periph/uart.h"

namespace brindle::sim {

// What a service's entry slot in the ROM does besides running the service's handler.
enum class RomCode : uint8_t {
    Return,                        // return at once
    EnableInterruptsThenReturn,    // cpsie i, then return
    WaitForTransmitRoomThenStore,  // poll the UART's flag register until there is room, store r1
};

// Services take up to this many 32-bit arguments (r0-r3, then the stack).
inline constexpr unsigned kMaxServiceArgs = 8;

struct RomService {
    const char* name;
    uint8_t module;
    uint8_t entry;
    uint8_t nargs;
    bool returns;  // writes a result into r0
    RomCode code;
    RomAction act;
};

class Rom {
public:
    static constexpr uint32_t kModuleTables = map::kRomBase + 0x100;  // module k's table at +0x80 * k
    static constexpr uint32_t kSlots = map::kRomBase + 0x1000;        // service i's entry at +4 * i
    static constexpr uint32_t kBodies = map::kRomBase + 0x1100;       // service bodies, 0x10 bytes each
    static constexpr uint32_t kBodySize = 0x10;
    // The flag-register bit the transmit wait polls: set while the transmit FIFO is full.
    static constexpr uint32_t kWaitFlag = Uart::kFrTxff;
    // Each turn of the wait reads the flag register into r2 and shifts the FIFO-full bit into r3's
    // sign (and N) with LSLS; it goes round while N is set.
    static constexpr unsigned kWaitFlagsReg = 2, kWaitTestReg = 3;
    static constexpr unsigned kWaitShift = 31 - std::countr_zero(kWaitFlag);
    // What a turn that read `flags` leaves in the registers: r2, r3, and the N, Z and C flags
    // (LSLS by 1-31 sets C from the last bit shifted out; V stays).
    struct WaitTurnState {
        uint32_t flags_reg, test_reg, nzc;
    };
    static constexpr uint32_t kWaitTurnFlags = armv7m::xpsr::kN | armv7m::xpsr::kZ | armv7m::xpsr::kC;
    static constexpr WaitTurnState wait_turn_state(uint32_t flags) {
        using namespace armv7m::xpsr;
        const uint32_t test = flags << kWaitShift;
        const uint32_t nzc = ((test >> 31) ? kN : 0) | (test ? 0 : kZ) | (((flags >> (32 - kWaitShift)) & 1) ? kC : 0);
        return {flags, test, nzc};
    }
    static constexpr uint32_t kCallReturn = map::kRomBase + 0xF000;  // where calls into the image return
    // A CLREX the board runs on its own to clear the core's local exclusive monitor.
    static constexpr uint32_t kClearMonitor = map::kRomBase + 0xF010;
    // Every word of the API table up to the first module table points to a service table of 32
    // entries (modules 30 on have theirs further up), and every entry the board does not provide
    // points to a stub of its own (one `bx lr`), so that a call of one is seen for what it is.
    static constexpr unsigned kApiWords = (kModuleTables - map::kRomApiTable) / 4;
    static constexpr unsigned kTableEntries = 0x80 / 4;
    static constexpr uint32_t kMoreModuleTables = map::kRomBase + 0x2000;
    static constexpr uint32_t kMissingStubs = map::kRomBase + 0x3000;  // 2 bytes per module and entry
    static constexpr uint32_t kMissingStubsEnd = kMissingStubs + 2 * kApiWords * kTableEntries;
    static constexpr uint32_t module_table(unsigned module) {
        return module < 30 ? kModuleTables + 0x80 * module : kMoreModuleTables + 0x80 * (module - 30);
    }

    Rom();
    const std::vector<uint8_t>& image() const { return image_; }
    const std::vector<RomService>& services() const { return services_; }
    // Index of the service whose entry slot starts at addr, or -1.
    int service_at(uint32_t addr) const;
    uint32_t entry_of(const std::string& name) const;  // slot address with the Thumb bit clear
    uint32_t slot_end() const { return kSlots + 4 * static_cast<uint32_t>(services_.size()); }
    // The entry slots, one word a service.
    map::Region slots() const { return {kSlots, slot_end() - kSlots}; }
    // The entry a stub stands for, when addr is the stub of an entry the board does not provide.
    struct Missing {
        unsigned module, entry;
        uint32_t table_word;   // the entry's word in its module's table
        bool module_provided;  // the board provides other services of the module
    };
    std::optional<Missing> missing_at(uint32_t addr) const;
    // A call of the stub at addr as the board reports it (all but the caller), when addr is one.
    std::optional<UnmodelledAccess> missing_call(uint32_t addr) const;
    // The module's name in the service list ("Timer"), or empty for a module the board knows nothing of.
    static std::string module_name(unsigned module);
    // The service whose entry slot or body holds addr, or nullptr.
    const RomService* service_of_code(uint32_t addr) const;
    // The start of a ROM body's wait loop (polling a flag register until there is room).
    bool is_wait_loop(uint32_t addr) const {
        return addr >= kBodies && addr < bodies_end_ && (addr - kBodies) % kBodySize == 0;
    }

private:
    void put16(uint32_t addr, uint16_t v);
    void put32(uint32_t addr, uint32_t v);
    std::vector<RomService> services_;
    std::vector<uint8_t> image_;
    uint32_t bodies_end_ = kBodies;
    std::vector<int> body_service_;  // the service of each body, in order
};

}  // namespace brindle::sim
