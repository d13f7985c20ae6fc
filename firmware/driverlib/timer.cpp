// Timer count read-out.
#include "driverlib/timer.h"

#include "driverlib/chip.h"
#include "driverlib/hw.h"

namespace {

using chip::timer::kHalfACount;
using chip::timer::kHalfBCount;

// Half selector naming half A; every other value names half B.
using chip::timer::kHalfA;

}  // namespace

extern "C" uint32_t TimerValueGet(uint32_t ui32Base, uint32_t ui32Timer) {
    return HwRead32(ui32Base + (ui32Timer == kHalfA ? kHalfACount : kHalfBCount));
}
