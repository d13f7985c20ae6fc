// Register access: the one place in the image that turns a number into an address.
//
// Every peripheral register, every ROM table word and every byte the start-up code writes to RAM is
// touched through these helpers. Each helper is exactly one volatile access of the stated width, so the
// compiler can neither merge, split, repeat, cache nor reorder it against other register accesses: the
// hardware sees the accesses the source shows, in the order it shows them.
#ifndef BRINDLE_DRIVERLIB_HW_H
#define BRINDLE_DRIVERLIB_HW_H

#include <stdint.h>

#define HW_INLINE static inline __attribute__((always_inline))

extern "C" {

// One 32-bit load from a word-aligned address.
HW_INLINE uint32_t HwRead32(uint32_t ui32Addr) { return *reinterpret_cast<volatile const uint32_t*>(ui32Addr); }

// One 32-bit store to a word-aligned address.
HW_INLINE void HwWrite32(uint32_t ui32Addr, uint32_t ui32Value) {
    *reinterpret_cast<volatile uint32_t*>(ui32Addr) = ui32Value;
}

// One 8-bit load.
HW_INLINE uint8_t HwRead8(uint32_t ui32Addr) { return *reinterpret_cast<volatile const uint8_t*>(ui32Addr); }

// One 8-bit store.
HW_INLINE void HwWrite8(uint32_t ui32Addr, uint8_t ui8Value) {
    *reinterpret_cast<volatile uint8_t*>(ui32Addr) = ui8Value;
}

}  // extern "C"

// The word read from a code-pointer table, as a routine of type Fn that can be called. The word already
// carries the Thumb bit, so it is used unchanged.
template <typename Fn>
HW_INLINE Fn HwCodeAt(uint32_t ui32Entry) {
    return reinterpret_cast<Fn>(ui32Entry);
}

#undef HW_INLINE

#endif  // BRINDLE_DRIVERLIB_HW_H
