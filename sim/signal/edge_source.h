#pragma once

#include <cstdint>
#include <optional>

namespace brindle::sim {

// One transition of the input line: at board time t_ps (picoseconds) the line goes to `level`.
struct Edge {
    int64_t t_ps;
    bool level;
    friend bool operator==(const Edge&, const Edge&) = default;
};

// A stream of transitions for the input pin. Edges come in strictly increasing time with alternating
// levels. The line sits at initial_level() before the first edge; for every source except a recorded
// waveform that is low, so the first edge is a rising one. Sources generate edges on demand so that an
// hour-long run never holds them all in memory; next() returns nothing once the signal has no more edges.
class EdgeSource {
public:
    virtual ~EdgeSource() = default;
    virtual std::optional<Edge> next() = 0;
    virtual bool initial_level() const { return false; }
    // For a recording: how long it lasts, past its last edge. Nothing for generated signals.
    virtual std::optional<int64_t> recorded_length_ps() const { return std::nullopt; }
};

}  // namespace brindle::sim
