#pragma once
// What a brindle-sim run is asked to do, read from the command line and checked before the board
// starts: the image, the signal on PF0, how long to run, where the serial output and the trace go.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sim/bus/unmodelled.h"
#include "sim/elf/image_format.h"
#include "sim/tool/serial_choice.h"

namespace brindle::sim::tool {

// A square wave on PF0; its first rising edge comes one period after reset.
struct SquareWave {
    int64_t period_ps = 250'000'000'000;
    double duty = 0.5;
    int64_t jitter_ps = 0;
    uint64_t seed = 0;
};

// Rising-edge times, one per line, from a text file.
struct EdgeFile {
    std::string path;
};

// One 1-bit signal of a recorded Value Change Dump.
struct VcdReplay {
    std::string path;
    std::string signal;
};

using SignalChoice = std::variant<SquareWave, EdgeFile, VcdReplay>;

struct Options {
    std::string image;
    ImageFormat image_format = ImageFormat::ByName;  // --format: else by the name's extension
    SignalChoice input = SquareWave{};
    // Board time to run; none when only a report count ends the run.
    std::optional<int64_t> duration_ps = 3'000'000'000'000;
    std::optional<uint64_t> until_reports;
    // No --duration with a recording: run to its end.
    bool duration_from_input = false;
    SerialChoice serial;
    // A copy of the serial bytes, written as they leave the UART.
    std::optional<std::string> serial_log;
    // A file whose bytes are sent to UART0's receive line at the line's rate.
    std::optional<std::string> serial_in;
    std::optional<std::string> trace_path;
    bool realtime = false;
    bool warp = true;
    // Wait for a debugger on this loopback port before the first instruction (0: any free port).
    std::optional<uint16_t> gdb_port;
    // Run at once, and let a debugger attach (halting the core) whenever it connects.
    bool gdb_no_wait = false;
    // What the image ran (an lcov tracefile) and where its cycles went (a profile).
    std::optional<std::string> coverage_path, profile_path;
    bool profile_callgrind = false;  // else collapsed stacks
    // CI assertions: texts the serial line must show in order, texts that fail the run, and the
    // board time after which a run still waiting for them gives up.
    std::vector<std::string> expect;
    std::vector<std::string> fail_texts;
    std::optional<int64_t> timeout_ps;
    std::optional<std::string> summary_json;
    // What an access the board does not model does to the run.
    UnmodelledPolicy unmodelled = UnmodelledPolicy::Warn;
};

// Either options to run with, or the exit status of a run that ends here (--help).
using ParseOutcome = std::variant<Options, int>;

// Reads argv. Help goes to standard output; any bad argument or value throws InputError with one
// line naming the option and the problem.
ParseOutcome parse_options(int argc, const char* const* argv, std::string default_image);

}  // namespace brindle::sim::tool
