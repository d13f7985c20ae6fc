#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/signal/edge_source.h"

namespace brindle::sim {

class FileReader;

// Rising edges at listed times. Each rising edge is followed by a falling edge half-way to the next
// rising edge; after the last one the line falls after half the previous gap or 1 ms, whichever is
// shorter (1 ms when there is only one edge).
//
// The file form has one time per line with its unit ("250ms", "  1.25 s"); '#' starts a comment, blank
// lines are skipped. The file is read once, whole, and checked when the source is made, so a bad line stops
// the run before it starts; the times are then taken from its text one by one, never all held as numbers.
class EdgeListSource final : public EdgeSource {
public:
    // Throws InputError "path:line: ..." for a line that is not a duration, a time not after the one before
    // it or less than min_gap_ps after it (at least 2 ps: the falling edge needs room between), and a file
    // without any time; InputError naming the path and the system's reason for a file that cannot be read.
    explicit EdgeListSource(const std::string& path, int64_t min_gap_ps = kMinGapPs);
    static constexpr int64_t kMinGapPs = 2;

    // The same from rising-edge times in picoseconds; no times gives no edges.
    explicit EdgeListSource(std::vector<int64_t> rise_times_ps);

    ~EdgeListSource() override;
    EdgeListSource(const EdgeListSource&) = delete;
    EdgeListSource& operator=(const EdgeListSource&) = delete;

    std::optional<Edge> next() override;

private:
    std::optional<int64_t> read_time();

    std::unique_ptr<FileReader> file_;
    std::vector<int64_t> times_;
    std::size_t index_ = 0;
    std::optional<int64_t> last_read_;
    int64_t min_gap_ = kMinGapPs;

    std::optional<int64_t> rise_;  // the next rising edge to emit
    std::optional<int64_t> fall_;  // a falling edge waiting to be emitted
    std::optional<int64_t> previous_gap_;
};

}  // namespace brindle::sim
