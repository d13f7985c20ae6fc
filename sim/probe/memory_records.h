#pragma once
// The board's own records of what code does to memory, each made by a probe while it is asked
// for: the deepest the main stack has gone (exception frames included), the reads the image
// makes of the ROM's API and service tables, and every store into a watched stretch of RAM
// (in the access logs, ordered with the peripheral accesses and ROM calls).
#include <cstdint>
#include <vector>

#include "sim/bus/access_logs.h"
#include "sim/cpu/clock.h"
#include "sim/elf/elf_image.h"
#include "sim/probe/probes.h"

namespace brindle::sim {

class MemoryRecords {
public:
    MemoryRecords(Probes& probes, AccessLogs& logs, const Clock& clock, const StackRange& stack)
        : probes_(probes), logs_(logs), clock_(clock), stack_(stack) {}

    // Starts afresh each time it is turned on.
    void track_stack(bool on);
    uint32_t stack_low_water() const { return stack_low_; }

    void track_rom_table_reads(bool on);
    const std::vector<uint32_t>& rom_table_reads() const { return rom_table_reads_; }

    // Stores into [begin, end); an empty range stops watching.
    void watch_ram(uint32_t begin, uint32_t end);

private:
    Probes& probes_;
    AccessLogs& logs_;
    const Clock& clock_;
    const StackRange& stack_;
    Probes::Probe stack_probe_, rom_table_probe_, ram_watch_probe_;
    uint32_t stack_low_ = 0xFFFFFFFF;
    std::vector<uint32_t> rom_table_reads_;
};

}  // namespace brindle::sim
