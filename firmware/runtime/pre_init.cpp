// Start-up runtime: the default pre-initialisation hook.
#include "runtime/runtime.h"

// Weak, so that a program can replace it, and so that the runtime always calls it rather than assuming
// its answer.
extern "C" __attribute__((weak)) int _runtime_pre_init(void) {
    return 1;  // always initialise RAM
}
