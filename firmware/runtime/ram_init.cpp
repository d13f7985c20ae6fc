// Start-up runtime: RAM initialisation from the tables in flash.
//
// The loops work byte by byte: the blocks are a few bytes long, need no particular alignment, and the
// compiler is told not to turn these loops into library calls (there is no library in the image).
#include "runtime/runtime.h"

extern "C" void _runtime_init_ram(void) {
    for (const RuntimeInitRecord* pRec = _runtime_init_table; pRec != _runtime_init_table_end; ++pRec) {
        const uint8_t* pui8Load = pRec->pui8Load;
        uint8_t* pui8Run = pRec->pui8Run;
        for (uint8_t* const pui8End = pui8Run + pRec->ui32Size; pui8Run != pui8End; ++pui8Run) {
            *pui8Run = pui8Load ? *pui8Load++ : 0;
        }
    }
}
