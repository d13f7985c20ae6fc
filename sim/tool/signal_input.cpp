/*
 * Builds the edge source for the chosen signal and puts that choice into words for the user. The
 * choice is a variant, and each visit handles its alternatives with one lambda per type.
 * make_input() wraps the building to add the option's name to errors about files, while
 * too_fast_note() looks at the same choice again once the run's counts are known.
 */
#include "sim/tool/signal_input.h"

#include <fmt/format.h>

#include "sim/periph/input_pin.h"
#include "sim/signal/edge_list.h"
#include "sim/signal/input_error.h"
#include "sim/signal/periodic.h"
#include "sim/signal/text_util.h"
#include "sim/signal/units.h"
#include "sim/signal/vcd_input.h"

namespace brindle::sim::tool {
namespace {
// Inherits from several lambdas and brings their call operators into one overload set, so
// std::visit picks the one that fits the alternative held. An alternative that no lambda accepts
// does not compile.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets Overload{...} deduce its parameters from the lambdas in the braces.
template <class... F>
Overload(F...) -> Overload<F...>;

// Declared ahead because make_input() calls it before its definition.
std::unique_ptr<EdgeSource> make_source(const SignalChoice& choice);
}  // namespace

std::unique_ptr<EdgeSource> make_input(const SignalChoice& choice) {
    // A file's problems are reported under the option that named it.
    const char* option = std::holds_alternative<EdgeFile>(choice)    ? "--edges"
                         : std::holds_alternative<VcdReplay>(choice) ? "--vcd-in"
                                                                     : nullptr;
    try {
        return make_source(choice);
    } catch (const InputError& e) {
        // A square wave comes from no file, so its error goes on unchanged; one from an edge file
        // becomes "--edges: " and the original text.
        if (!option) throw;
        throw InputError(std::string(option) + ": " + e.what());
    }
}

namespace {
// The lambdas spell out their return type because std::visit needs the same type from all of them,
// and each makes a different class of source.
std::unique_ptr<EdgeSource> make_source(const SignalChoice& choice) {
    return std::visit(Overload{
                          [](const SquareWave& w) -> std::unique_ptr<EdgeSource> {
                              // The first rising edge one period after reset: by then the firmware is capturing.
                              return std::make_unique<PeriodicSource>(w.period_ps, w.duty, w.jitter_ps, w.seed,
                                                                      w.period_ps);
                          },
                          [](const EdgeFile& f) -> std::unique_ptr<EdgeSource> {
                              // Each rising edge falls half-way to the next: both levels have to be ones the pin shows.
                              return std::make_unique<EdgeListSource>(f.path, 2 * InputPin::kShortestLevelPs);
                          },
                          [](const VcdReplay& v) -> std::unique_ptr<EdgeSource> {
                              return std::make_unique<VcdSource>(v.path, v.signal);
                          },
                      },
                      choice);
}
}  // namespace

// All the conditions must hold: a square wave with a period below 1 ms, at least two captures, and
// not one serial byte. A 500 us wave with 40 captures and no output gets the note; a wave of
// exactly 1 ms does not.
std::string too_fast_note(const SignalChoice& choice, uint64_t captures, uint64_t serial_bytes) {
    // The firmware's unit: it prints the time between edges in whole milliseconds.
    constexpr int64_t kReportUnitPs = 1'000'000'000;
    // Null for the other alternatives, so the test for null has to come before the period is read.
    const auto* w = std::get_if<SquareWave>(&choice);
    if (!w || w->period_ps >= kReportUnitPs || captures < 2 || serial_bytes > 0) return {};
    return fmt::format(
        "note: edges every {} are faster than the firmware can measure: each capture's interrupt came before "
        "it was done with the last, so it never got back to print (it reports whole milliseconds, and "
        "prints 0 for edges that it can still follow below 1 ms)",
        format_duration(w->period_ps));
}

std::string describe_input(const SignalChoice& choice) {
    return std::visit(Overload{
                          [](const SquareWave& w) {
                              std::string s = fmt::format("square wave, period {}, duty {}",
                                                          format_duration(w.period_ps), format_number(w.duty));
                              // The seed is shown only along with a jitter.
                              if (w.jitter_ps > 0)
                                  s += fmt::format(", jitter {} (seed {})", format_duration(w.jitter_ps), w.seed);
                              return s;
                          },
                          [](const EdgeFile& f) { return "edges from " + printable(f.path, 200); },
                          [](const VcdReplay& v) {
                              return fmt::format("{} from {}", printable(v.signal, 200), printable(v.path, 200));
                          },
                      },
                      choice);
}

}  // namespace brindle::sim::tool
