// System clock rate query.
//
// The rate is worked out from the clock registers every time, with integer arithmetic only, in the order
// the clock tree applies it: starting oscillator, PLL pre-division, PLL multiplication, system divider,
// device limit. Each register is read at most once per call, so no decision mixes two readings.
#include "driverlib/sysctl.h"

#include "driverlib/chip.h"
#include "driverlib/hw.h"

namespace {

using namespace chip::clock;

// System-control registers read here; this module never writes them.
constexpr uint32_t kDeviceCapability = chip::kSysCtl + kCapability;
constexpr uint32_t kClockConfig = chip::kSysCtl + kConfig;
constexpr uint32_t kClockConfig2 = chip::kSysCtl + kConfig2;
constexpr uint32_t kPllMultiplierRegister = chip::kSysCtl + kPllMultiplier;
constexpr uint32_t kPllPreDividerRegister = chip::kSysCtl + kPllPreDivider;

constexpr uint32_t kNoLimit = 0xFFFFFFFF;

// Rate in Hz of each oscillator source code other than the main oscillator (code 0, whose rate is the
// crystal's); 0 where the code selects no oscillator.
constexpr uint32_t kOscillatorHz[8] = {0, 16000000, 4000000, 30000, 0, 0, 0, 32768};

// Highest system clock rate in MHz for each maximum-frequency code; 0 for no limit.
constexpr uint8_t kMaxMHz[16] = {0, 0, 80, 50, 40, 0, 0, 25, 0, 20, 0, 0, 0, 0, 0, 0};

}  // namespace

extern "C" {

// Crystal frequencies in Hz, indexed by the crystal field. Private; the assembler name keeps the symbol
// plain for the debugger.
static const uint32_t g_pui32Xtals[] asm("g_pui32Xtals") = {
    1000000,  1843200,  2000000,  2457600,  3579545,  3686400,  4000000,  4096000,  4915200,
    5000000,  5120000,  6000000,  6144000,  7372800,  8000000,  8192000,  10000000, 12000000,
    12288000, 13560000, 14318180, 16000000, 16384000, 18000000, 20000000, 24000000, 25000000,
};
static_assert(sizeof(g_pui32Xtals) / sizeof(g_pui32Xtals[0]) == 27, "one entry per crystal code 0..26");

uint32_t SysCtlClockGet(void) {
    uint32_t ui32RCC = HwRead32(kClockConfig);
    const uint32_t ui32RCC2 = HwRead32(kClockConfig2);
    const bool bOverride = (ui32RCC2 & kOverride) != 0;

    const uint32_t ui32Source =
        bOverride ? (ui32RCC2 >> kOscSource2Shift) & kOscSource2Mask : (ui32RCC >> kOscSourceShift) & kOscSourceMask;
    uint32_t ui32Clk;
    if (ui32Source == 0) {
        // Main oscillator. The crystal field always comes from the first register, and it can hold
        // codes past the table: those name no known crystal, so the rate is unknown.
        const uint32_t ui32Xtal = (ui32RCC >> kCrystalShift) & kCrystalMask;
        if (ui32Xtal >= sizeof(g_pui32Xtals) / sizeof(g_pui32Xtals[0])) {
            return 0;
        }
        ui32Clk = g_pui32Xtals[ui32Xtal];
    } else {
        ui32Clk = kOscillatorHz[ui32Source];
        if (ui32Clk == 0) {
            return 0;  // codes 4 to 6 select no oscillator
        }
    }

    uint32_t ui32Max = kNoLimit;
    const bool bPll = ((bOverride ? ui32RCC2 : ui32RCC) & kPllBypass) == 0;
    if (bPll) {
        const uint32_t ui32PLL = HwRead32(kPllMultiplierRegister);
        const uint32_t ui32PLL1 = HwRead32(kPllPreDividerRegister);
        const uint32_t ui32Caps = HwRead32(kDeviceCapability);

        // Pre-divide first (its remainder is lost, as in the hardware), including the fixed / 2.
        ui32Clk /= (((ui32PLL1 >> kPreDivider2Shift) & kPreDividerMask) + 1) * ((ui32PLL1 & kPreDividerMask) + 1) * 2;
        ui32Clk = ui32Clk * (ui32PLL & kPllIntegerMask) +
                  ((ui32Clk * ((ui32PLL >> kPllFractionShift) & kPllFractionMask)) >> kPllFractionBits);

        // Behind the PLL the system divider always applies.
        ui32RCC |= kUseDivider;

        const uint32_t ui32MaxMHz = kMaxMHz[(ui32Caps >> kMaxFreqShift) & kMaxFreqMask];
        if (ui32MaxMHz != 0) {
            ui32Max = ui32MaxMHz * 1000000;
        }
    }

    if (ui32RCC & kUseDivider) {
        if (bOverride) {
            if ((ui32RCC2 & kFineDivider) && bPll) {
                ui32Clk = (ui32Clk * 2) / (((ui32RCC2 >> kFineDivShift) & kFineDivMask) + 1);
            } else {
                ui32Clk /= ((ui32RCC2 >> kSysDiv2Shift) & kSysDiv2Mask) + 1;
            }
        } else {
            ui32Clk /= ((ui32RCC >> kSysDivShift) & kSysDivMask) + 1;
        }
    }

    return ui32Clk > ui32Max ? ui32Max : ui32Clk;
}

}  // extern "C"
