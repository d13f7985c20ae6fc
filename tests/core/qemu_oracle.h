#pragma once
// QEMU's Cortex-M4 (machine mps2-an386) as an oracle for a corner image: the image runs under
// QEMU's GDB stub, driven by gdb-multiarch in batch mode, until it reaches `done`; then the log is
// read. QEMU does not model lockup: it stops with its own fatal message, reported as such.
#include <cstdint>
#include <string>
#include <vector>

namespace brindle::test {

struct CornerRun {
    bool lockup = false;
    std::vector<uint32_t> log;  // the entries, without the count
    std::string raw;            // what the oracle printed, for messages
    double run_seconds = 0;     // host time from reset to `done`, QEMU's start-up and gdb's aside
};

// Throws std::runtime_error when QEMU or gdb-multiarch cannot be run or the log cannot be read.
CornerRun run_on_qemu(const std::string& elf);

}  // namespace brindle::test
