// Driver services held in the device ROM.
//
// The ROM keeps an API table: word k is the address of the service table of module k, and word e of a
// service table is the entry address of service e. The ROM may place its tables anywhere, so every call
// reads both words afresh (two single loads) and then calls the entry with the service's 32-bit
// arguments. Nothing is cached between calls. The services, their modules and table positions are
// listed in rom_services.def.
#ifndef BRINDLE_DRIVERLIB_ROM_H
#define BRINDLE_DRIVERLIB_ROM_H

#include <stdint.h>

#include "driverlib/hw.h"

namespace rom {

// Service tables, by module number (kUart, kGpio, ...).
#define ROM_MODULE(Name, number) constexpr uint32_t k##Name = number;
#include "driverlib/rom_services.def"

constexpr uint32_t kApiTable = ROM_API_TABLE;

// The entry address of service ui32Entry of module ui32Module, looked up now.
static inline __attribute__((always_inline)) uint32_t Entry(uint32_t ui32Module, uint32_t ui32Entry) {
    const uint32_t ui32Table = HwRead32(kApiTable + 4u * ui32Module);
    return HwRead32(ui32Table + 4u * ui32Entry);
}

}  // namespace rom

extern "C" {

// Each service is a named inline function that calls the entry with its arguments:
//   void RomTimerStart(uint32_t ui32Base, uint32_t ui32Timer) { entry(kTimer, 1)(ui32Base, ui32Timer); }
#define ROM_SERVICE(Name, Module, entry, Code, Ret, params, args)               \
    static inline __attribute__((always_inline)) Ret Name params {              \
        return HwCodeAt<Ret(*) params>(rom::Entry(rom::k##Module, entry)) args; \
    }
#include "driverlib/rom_services.def"

}  // extern "C"

#endif  // BRINDLE_DRIVERLIB_ROM_H
