#pragma once
// The busy image (a preemptive scheduler of our own: a SysTick tick, PendSV switches, FP in two
// tasks, a software-pended interrupt) on the board and on QEMU's Cortex-M4 with -icount, one after
// the other on the same host, from reset to the end of its work.
#include <cstdint>
#include <string>
#include <vector>

namespace brindle::bench {

struct BusyRun {
    double board_wall = 0;  // host seconds the board took
    double qemu_wall = 0;   // host seconds QEMU took (its start-up and the debugger's aside)
    uint64_t instructions = 0, cycles = 0, translations = 0;
    uint32_t ticks = 0, switches = 0;
    double board_seconds = 0;   // board time at the end
    bool same_results = false;  // the tasks' results equal on both
    std::vector<uint32_t> board_log, qemu_log;
    double ratio() const { return board_wall > 0 ? qemu_wall / board_wall : 0; }
};

// The fastest of `runs` runs on each side; the results must be the same in every one.
BusyRun measure_busy_image(const std::string& elf, unsigned runs);

}  // namespace brindle::bench
