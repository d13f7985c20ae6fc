/*
 * Keeps a snapshot of each port's levels and, when a port signals a change, compares it bit by bit
 * with the new state, passing differences to one listener and counting output edges. The
 * constructor hooks the ports and the destructor unhooks them, so the board must outlive this
 * object.
 */
#include "sim/tool/pin_watch.h"

namespace brindle::sim::tool {

PinWatch::PinWatch(Board& board) : board_(board) {
    for (unsigned p = 0; p < kPorts; ++p) {
        GpioPort& port = board_.gpio(p);
        last_[p] = Levels{port.directions(), port.driven_levels(), port.input_levels()};
        // A pin counts only while its kAfsel bit is clear: directions 0x0F with kAfsel 0x03 give
        // 0x0C.
        ever_output_[p] = static_cast<uint8_t>(port.directions() & ~port.reg(GpioPort::kAfsel));
        port.on_change([this, p](std::optional<uint64_t> at) { look(p, at); });
    }
}

PinWatch::~PinWatch() {
    // The callbacks hold this object's address, so none may stay behind.
    for (unsigned p = 0; p < kPorts; ++p) board_.gpio(p).on_change(nullptr);
}

std::string PinWatch::pin_name(unsigned port, unsigned pin) {
    return std::string{'P', static_cast<char>('A' + port), static_cast<char>('0' + pin)};
}

void PinWatch::look(unsigned p, std::optional<uint64_t> at) {
    const GpioPort& port = board_.gpio(p);
    const Levels now{port.directions(), port.driven_levels(), port.input_levels()};
    Levels& was = last_[p];
    const uint64_t cycle = at.value_or(board_.now());
    const uint8_t drives = static_cast<uint8_t>(port.directions() & ~port.reg(GpioPort::kAfsel));
    // Bits are only added, so a pin later turned into an input stays listed.
    ever_output_[p] |= drives;
    for (unsigned pin = 0; pin < kPins; ++pin) {
        const uint8_t bit = static_cast<uint8_t>(1u << pin);
        auto report = [&](uint8_t before, uint8_t after, Line line) {
            if ((before ^ after) & bit && listener_) listener_(cycle, p, pin, line, after & bit);
        };
        report(was.direction, now.direction, Line::Direction);
        report(was.output, now.output, Line::Output);
        report(was.input, now.input, Line::Input);
        // Counted even with no listener; a full pulse adds two.
        if ((was.output ^ now.output) & bit) ++edges_[p][pin];
    }
    // Stored last, so a listener calling levels() still gets the old ones.
    was = now;
}

std::vector<PinWatch::OutputEdges> PinWatch::outputs() const {
    std::vector<OutputEdges> out;
    for (unsigned p = 0; p < kPorts; ++p)
        for (unsigned pin = 0; pin < kPins; ++pin)
            if (ever_output_[p] & (1u << pin)) out.push_back({pin_name(p, pin), edges_[p][pin]});
    return out;
}

}  // namespace brindle::sim::tool
