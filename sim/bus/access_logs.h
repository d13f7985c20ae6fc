#pragma once
// The board's ordered records: register accesses, ROM service calls and watched RAM stores. One
// sequence counter runs through all of them, so tests can order events across the logs.
#include <cstdint>
#include <vector>

#include "sim/trace/access_log.h"

namespace brindle::sim {

struct AccessLogs {
    bool on = true;  // long runs that do not read the logs switch them off
    uint64_t seq = 0;
    std::vector<MmioAccess> mmio;
    std::vector<RomCall> rom;
    std::vector<RamWrite> ram;

    uint64_t next_seq() { return seq++; }
    void clear() {
        mmio.clear();
        rom.clear();
        ram.clear();
    }
};

}  // namespace brindle::sim
