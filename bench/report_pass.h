#pragma once
// A whole pass of the firmware's report loop as it runs on the board: from the poll that finds an
// interval waiting, through the clock query, the division and the printed report, to the same point
// of the poll on the next round.
#include <cstdint>
#include <string>

#include "bench/insn_counter.h"

namespace brindle::bench {

struct ReportPass {
    InsnCount insns;   // instructions and board cycles of the pass
    std::string text;  // what the pass handed to the UART
};

// Boots the image, makes the transmit FIFO deep enough never to fill (the pass never waits for
// the line), lets two edges a second apart through and measures the report of the second.
ReportPass measure_report_pass(const std::string& elf);

}  // namespace brindle::bench
