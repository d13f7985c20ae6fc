#pragma once
// Where a data fault happened. The emulator abandons a load or store that nothing answers with the
// registers as they were before the instruction, but names only the start of the block it was
// running. The instruction is the first from there on whose access (worked out from the registers)
// covers the faulting address in the same direction.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace brindle::sim {

struct DataFault {
    uint32_t addr;
    bool write;
};

// The instruction bytes at pc (four, read no further than memory goes); false where code cannot
// be read.
using CodeReader = std::function<bool(uint32_t pc, std::array<uint8_t, 4>& code)>;

// The address of the instruction in [start, end) that made the access, with the core's registers
// r (r[15] is ignored); nullopt when none of them did.
std::optional<uint32_t> locate_data_fault(uint32_t start, uint32_t end, std::array<uint32_t, 16> r,
                                          const DataFault& fault, const CodeReader& read);

}  // namespace brindle::sim
