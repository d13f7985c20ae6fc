// brindle-soak: runs the firmware image for a long stretch of board time with random intervals
// between edges and checks every report the board prints against what it measured itself.
// Exit status: 0 all reports right, 1 a mismatch or a fault, 2 bad input.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "sim/errors.h"
#include "sim/signal/input_error.h"
#include "sim/signal/units.h"
#include "tests/reliability/soak.h"

#ifndef BRINDLE_ELF
// Used when the build defines no path; being relative, it is looked up in the directory the
// program is started from.
#define BRINDLE_ELF "brindle.elf"
#endif

int main(int argc, char** argv) {
    using namespace brindle;
    CLI::App app{
        "Soaks the brindle firmware image on the virtual board: random intervals between edges on PF0,\n"
        "drawn log-uniformly, every printed report checked against the interval the board measured.",
        "brindle-soak"};
    reliability::SoakOptions o;
    o.elf = BRINDLE_ELF;
    // Intervals stay text until the options are parsed, so that they can carry units. They then
    // replace both interval fields of o, whose own defaults therefore never take effect here;
    // change a default in both places.
    std::string min_interval = "1us", max_interval = "3s";
    app.add_option("IMAGE", o.elf, "firmware ELF image (default: the built brindle.elf)")->type_name("");
    app.add_option("--board-seconds", o.board_seconds,
                   "board time to run, in seconds (default 3600)\n  e.g. --board-seconds 60")
        ->option_text("S");
    app.add_option("--seed", o.seed, "seed of the intervals; the same seed gives the same run (default 1)")
        ->option_text("N");
    app.add_option("--min-interval", min_interval, "shortest interval (default 1us)")->option_text("TIME");
    app.add_option("--max-interval", max_interval, "longest interval (default 3s)")->option_text("TIME");
    app.add_option("--progress-every", o.progress_every,
                   "board seconds between progress lines, 0 for none (default 60)")
        ->option_text("S");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the help or the error and returns 0 for --help; its various error codes
        // become 2, since 1 is kept for a failed run.
        return app.exit(e) == 0 ? 0 : 2;
    }

    try {
        o.min_interval_ps = sim::parse_duration_ps(min_interval);
        o.max_interval_ps = sim::parse_duration_ps(max_interval);
        const auto s = reliability::run_soak(o, &std::cout);
        for (const auto& m : s.first_mismatches) std::cout << "mismatch: " << m << "\n";
        std::cout << reliability::summary_line(o, s) << std::endl;
        // A fault fails the run even when no mismatch was counted.
        return s.ok() ? 0 : 1;
    } catch (const sim::InputError& e) {
        std::fprintf(stderr, "brindle-soak: %s\n", e.what());
    } catch (const sim::ImageError& e) {
        std::fprintf(stderr, "brindle-soak: %s\n", e.what());
    } catch (const std::invalid_argument& e) {
        // Must come before std::exception, its base class: options that make no run, such as
        // --board-seconds 0, leave through here with 2, while other exceptions caught below give
        // 1.
        std::fprintf(stderr, "brindle-soak: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brindle-soak: %s\n", e.what());
        return 1;
    }
    return 2;
}
