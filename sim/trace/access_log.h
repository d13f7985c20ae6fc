#pragma once
// What the board records as the firmware runs: every peripheral register access and every ROM
// service call, in order, with the board time (cycles) at which it happened.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::sim {

// Every record carries a sequence number shared by all logs, so tests can order events across them.
struct MmioAccess {
    uint64_t seq = 0;
    uint64_t cycle = 0;
    uint32_t addr = 0;
    uint8_t width = 4;  // bytes
    bool write = false;
    uint32_t value = 0;   // value written, or value the read returned
    bool by_rom = false;  // made by a ROM service acting on the model, not by an instruction
    bool operator==(const MmioAccess&) const = default;
};

// One access as a line for people, with the register's name as the board resolves it when the
// record is shown ("cycle 1234: write UART0.CTL (0x4000c030) = 0x00000301, by the ROM").
std::string describe(const MmioAccess& a, std::string_view register_name);

// A store to watched RAM (the shared variables, say), by an instruction.
struct RamWrite {
    uint64_t seq = 0;
    uint64_t cycle = 0;
    uint32_t addr = 0;
    uint8_t width = 4;
    uint32_t value = 0;
};

struct RomCall {
    uint64_t seq = 0;
    uint64_t cycle = 0;
    std::string name;
    std::vector<uint32_t> args;
};

}  // namespace brindle::sim
