#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/signal/edge_source.h"

namespace brindle::sim {

// The edges of one 1-bit signal of a Value Change Dump, as logic analysers and waveform tools export it.
//
// The signal is chosen by its dotted hierarchical name ("top.probe.D0") or a unique end of it at a scope
// boundary ("probe.D0", or the reference name "D0").
// Times are converted to picoseconds from the file's $timescale. x and z read as low. The value the
// signal has where the dump starts sets initial_level() and is not an edge: values given before the
// first timestamp are at time 0, and without any the dump starts at its first timestamp. After that
// every change of level at a timestamp is one edge; repeats of the same level are skipped, and several
// changes at one timestamp collapse to the last.
//
// The file is read once, whole, and checked from end to end when the source is made, so any fault in it is
// reported before the board starts; the edges are then taken from the same bytes. Beyond the bytes
// themselves (at most the input limit), memory use is bounded whatever the file holds.
class VcdSource final : public EdgeSource {
public:
    // Throws InputError "path:line: ..." for malformed input and for a signal that is not 1 bit wide;
    // InputError listing the signals in the file when there is no signal by that name, or when a bare
    // reference name matches signals in several scopes.
    VcdSource(const std::string& path, const std::string& signal_name);
    ~VcdSource() override;
    VcdSource(const VcdSource&) = delete;
    VcdSource& operator=(const VcdSource&) = delete;

    std::optional<Edge> next() override;
    bool initial_level() const override;
    // The time of the file's last timestamp: how long the recording lasts.
    std::optional<int64_t> recorded_length_ps() const override;

    // The chosen signal's hierarchical name and the file's time unit in femtoseconds, for summaries.
    const std::string& signal() const;
    int64_t timescale_fs() const;

    class Parser;

private:
    std::unique_ptr<Parser> parser_;
    int64_t length_ps_ = 0;
};

}  // namespace brindle::sim
