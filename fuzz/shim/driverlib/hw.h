// Register access for the host builds of the firmware's modules: the same helpers, each turned into
// one access of the host chip's register file (host_chip.h), so the test sees every load and store
// the source makes, with its address, width and order, and chooses every word a load returns.
#ifndef BRINDLE_DRIVERLIB_HW_H
#define BRINDLE_DRIVERLIB_HW_H

#include <stdint.h>

#include "host_chip.h"

#define HW_INLINE static inline __attribute__((always_inline))

extern "C" {

HW_INLINE uint32_t HwRead32(uint32_t ui32Addr) { return brindle::fuzz::chip::read(ui32Addr, 4); }

HW_INLINE void HwWrite32(uint32_t ui32Addr, uint32_t ui32Value) { brindle::fuzz::chip::write(ui32Addr, 4, ui32Value); }

HW_INLINE uint8_t HwRead8(uint32_t ui32Addr) { return static_cast<uint8_t>(brindle::fuzz::chip::read(ui32Addr, 1)); }

HW_INLINE void HwWrite8(uint32_t ui32Addr, uint8_t ui8Value) { brindle::fuzz::chip::write(ui32Addr, 1, ui8Value); }

}  // extern "C"

#undef HW_INLINE

#endif  // BRINDLE_DRIVERLIB_HW_H
