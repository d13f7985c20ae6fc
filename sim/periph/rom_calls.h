#pragma once
// What each ROM service does, given only what a ROM routine can reach: the peripheral registers
// (its loads and stores, logged as the ROM's, with clock gating), the system control block's
// record of which peripherals the chip has and which are clocked, and a request that the board
// look at pending interrupts now (a service that opens the interrupt mask). A service sees
// neither the core nor board time.
#include <cstdint>

namespace brindle::sim {

class SysCtl;

class RomContext {
public:
    virtual uint32_t read(uint32_t addr) = 0;
    virtual void write(uint32_t addr, uint32_t value) = 0;
    virtual SysCtl& system_control() = 0;
    virtual void look_at_interrupts() = 0;

protected:
    ~RomContext() = default;
};

// The services as listed once for the firmware and the board.
enum class RomServiceId {
#define ROM_SERVICE(Name, Module, entry, Code, Ret, params, args) Name,
#include "firmware/driverlib/rom_services.def"
};

// A service's action on its arguments (r0-r3, then the stack); what it returns goes to r0 when
// the service returns a value.
using RomAction = uint32_t (*)(RomContext& rom, const uint32_t* args);
// The compiler checks that every listed service has one.
RomAction rom_action(RomServiceId id);

}  // namespace brindle::sim
