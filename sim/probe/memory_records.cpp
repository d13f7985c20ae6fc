#include "sim/probe/memory_records.h"

#include "sim/periph/memory_map.h"
#include "sim/periph/rom.h"

namespace brindle::sim {

void MemoryRecords::track_stack(bool on) {
    stack_low_ = 0xFFFFFFFF;
    if (!on) {
        stack_probe_ = Probes::Probe();
        return;
    }
    // Every store into RAM is looked at, frames too; only those inside the stack block count (it
    // is the bottom of RAM, as the image lays it out).
    stack_probe_ = probes_.add(
        Probes::Access::Write, map::kRam.base, map::kRam.last(),
        [this](uint32_t a, unsigned, uint32_t) {
            if (a < stack_.top && a < stack_low_) stack_low_ = a;
        },
        true);
}

void MemoryRecords::track_rom_table_reads(bool on) {
    rom_table_reads_.clear();
    rom_table_probe_ = on ? probes_.add(Probes::Access::Read, map::kRomApiTable, Rom::kSlots - 1,
                                        [this](uint32_t a, unsigned, uint32_t) { rom_table_reads_.push_back(a); })
                          : Probes::Probe();
}

void MemoryRecords::watch_ram(uint32_t begin, uint32_t end) {
    logs_.ram.clear();
    ram_watch_probe_ =
        begin < end ? probes_.add(Probes::Access::Write, begin, end - 1,
                                  [this](uint32_t a, unsigned w, uint32_t v) {
                                      logs_.ram.push_back(RamWrite{logs_.next_seq(), clock_.now(), a, uint8_t(w), v});
                                  })
                    : Probes::Probe();
}

}  // namespace brindle::sim
