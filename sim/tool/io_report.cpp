/*
 * Reports GPIO output edges and UART0 receive counts in two forms from the same counters:
 * io_summary writes text and leaves out a line with nothing to tell, while add_io_json sets both
 * its keys even when the counts are zero.
 */
#include "sim/tool/io_report.h"

#include <fmt/format.h>

#include "sim/tool/summary.h"

namespace brindle::sim::tool {

std::string io_summary(Board& board, const PinWatch& pins) {
    std::string s;
    const auto outputs = pins.outputs();
    if (!outputs.empty()) {
        s += "brindle-sim: GPIO outputs:";
        for (size_t i = 0; i < outputs.size(); ++i)
            s += fmt::format("{} {} {}", i ? "," : "", outputs[i].pin, count_of(outputs[i].edges, "edge", "edges"));
        s += "\n";
    }
    const Uart::ReceiveCounts rx = board.uart(0).receive_counts();
    // waiting is tested as well, so bytes that were never sent are still reported when arrived is
    // 0.
    if (rx.arrived || rx.waiting) {
        s += fmt::format("brindle-sim: UART0 received {}, the firmware read {}", count_of(rx.arrived, "byte", "bytes"),
                         rx.read);
        if (rx.overrun) s += fmt::format(", {} lost to overrun (the receive FIFO was full)", rx.overrun);
        if (rx.waiting)
            s += fmt::format("; {} not sent (the receiver was off, or the run ended first)",
                             count_of(rx.waiting, "byte was", "bytes were"));
        s += "\n";
    }
    return s;
}

void add_io_json(nlohmann::json& j, Board& board, const PinWatch& pins) {
    // Made an object explicitly, since a default json value is null: with no outputs the key then
    // holds {}.
    nlohmann::json outputs = nlohmann::json::object();
    for (const auto& o : pins.outputs()) outputs[o.pin] = o.edges;
    j["gpio_outputs"] = outputs;
    const Uart::ReceiveCounts rx = board.uart(0).receive_counts();
    j["serial_in"] = {{"bytes", rx.arrived}, {"read", rx.read}, {"overrun", rx.overrun}, {"waiting", rx.waiting}};
}

}  // namespace brindle::sim::tool
