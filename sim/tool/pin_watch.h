#pragma once
// Every pin of every GPIO port as a probe on it would see it: its direction, the level the port
// drives on it and the level driven onto it from outside, each change with its board time. The
// trace draws them; the summary counts the edges each output made.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/periph/memory_map.h"

namespace brindle::sim::tool {

class PinWatch {
public:
    static constexpr unsigned kPorts = map::kGpioPorts, kPins = 8;
    enum class Line { Direction, Output, Input };
    using Listener = std::function<void(uint64_t cycle, unsigned port, unsigned pin, Line line, bool level)>;

    struct Levels {
        uint8_t direction = 0, output = 0, input = 0;
    };
    // An output pin's activity: its name ("PB0") and how often its driven level changed.
    struct OutputEdges {
        std::string pin;
        uint64_t edges = 0;
    };

    // Watches the board's ports from their present state on.
    explicit PinWatch(Board& board);
    ~PinWatch();
    PinWatch(const PinWatch&) = delete;
    PinWatch& operator=(const PinWatch&) = delete;

    void on_change(Listener fn) { listener_ = std::move(fn); }
    // The pins' present levels, one bit per pin.
    Levels levels(unsigned port) const { return last_.at(port); }
    // Every pin that was an output driven by its port at some time in the run, in port and pin
    // order, with the edges it made.
    std::vector<OutputEdges> outputs() const;

    // "PB0" for port 1, pin 0.
    static std::string pin_name(unsigned port, unsigned pin);

private:
    void look(unsigned port, std::optional<uint64_t> at);

    Board& board_;
    Listener listener_;
    std::array<Levels, kPorts> last_{};
    std::array<uint8_t, kPorts> ever_output_{};
    std::array<std::array<uint64_t, kPins>, kPorts> edges_{};
};

}  // namespace brindle::sim::tool
