#pragma once
// What the images share: the start-up calls main; the handlers a fault or a stray interrupt ends
// in rest where they are, named as many firmware projects name them.
#include <stdint.h>

#include "driverlib/chip.h"
#include "driverlib/hw.h"
#include "driverlib/rom.h"

extern "C" int main();

// Rests in thread mode: a loop that branches to itself.
[[noreturn]] inline void rest() {
    for (;;) asm volatile("");
}
