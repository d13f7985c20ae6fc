// The ROM driver services for the host builds of the firmware's modules: each service (from the one
// list in rom_services.def) is the host chip's logged call (host_chip.h) with the service's name and
// 32-bit arguments. The presence query answers what the test set; the character output appends to the
// chip's collected text.
#ifndef BRINDLE_DRIVERLIB_ROM_H
#define BRINDLE_DRIVERLIB_ROM_H

#include <stdint.h>

#include "host_chip.h"

#define BRINDLE_ROM_ARGS(...) \
    { __VA_ARGS__ }

extern "C" {

#define ROM_SERVICE(Name, Module, entry, Code, Ret, params, args)                        \
    static inline __attribute__((always_inline)) Ret Name params {                       \
        return static_cast<Ret>(brindle::fuzz::chip::rom(#Name, BRINDLE_ROM_ARGS args)); \
    }
#include "driverlib/rom_services.def"

}  // extern "C"

#undef BRINDLE_ROM_ARGS

#endif  // BRINDLE_DRIVERLIB_ROM_H
