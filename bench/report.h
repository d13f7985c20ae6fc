#pragma once
// Runs every measurement and lays the results out as the benchmark table.
#include <functional>
#include <string>

#include "bench/table.h"

namespace brindle::bench {

struct Inputs {
    std::string firmware;             // the firmware image
    std::string compare;              // comparison image with the C library's formatter
    std::string baseline;             // the same image without it
    unsigned edges = 300;             // edges per candidate of the edge-rate search
    double speed_wall_seconds = 0.7;  // host time each simulator-speed run lasts at least
    std::string sim;                  // brindle-sim, for the memory figures of whole runs
    std::string busy;                 // the busy image (a preemptive scheduler), timed beside QEMU
    double long_run_seconds = 21600;  // board time of the long run at 1 kHz: six hours
    bool busy_only = false;           // only the busy image's rows (quick, while working on speed)
};

// progress hears what is being measured, one line at a time.
Table measure_all(const Inputs& in, const std::function<void(const std::string&)>& progress);

}  // namespace brindle::bench
