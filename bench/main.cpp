// brindle-bench: measures the firmware image on the virtual board and prints one table of sizes,
// instruction and board-cycle counts, stack depths and simulator speed, each beside its target; also writes it as JSON.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>

#include "bench/report.h"

#ifndef BRINDLE_BENCH_FIRMWARE
// The build may define these five paths. Otherwise they are plain file names, looked up in the
// directory the tool is started from.
#define BRINDLE_BENCH_FIRMWARE "brindle.elf"
#endif
#ifndef BRINDLE_BENCH_COMPARE
#define BRINDLE_BENCH_COMPARE "compare.elf"
#endif
#ifndef BRINDLE_BENCH_BASELINE
#define BRINDLE_BENCH_BASELINE "baseline.elf"
#endif
#ifndef BRINDLE_BENCH_BUSY
#define BRINDLE_BENCH_BUSY "busy_scheduler_long.elf"
#endif
#ifndef BRINDLE_BENCH_SIM
#define BRINDLE_BENCH_SIM "brindle-sim"
#endif

namespace {

namespace fs = std::filesystem;

// Throws on failure, and main turns the exception into exit status 1. The temporary file sits in
// the target's own directory, so the rename stays within one file system and replaces an older
// file in one step.
void write_json(const std::string& path, const std::string& text) {
    // Written beside its final name and renamed, so a reader never sees half a file.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) throw std::runtime_error(fmt::format("{}: cannot write", tmp));
        out << text << '\n';
        // The stream buffers its output, so a full disk may show only when close flushes it. The
        // state is therefore tested again after the close and before the rename.
        out.close();
        if (!out) throw std::runtime_error(fmt::format("{}: write failed", tmp));
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw std::runtime_error(fmt::format("{}: cannot replace: {}", path, ec.message()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The defaults go in before the options are bound, because capture_default_str copies the
    // current value into the help text.
    brindle::bench::Inputs in;
    in.firmware = BRINDLE_BENCH_FIRMWARE;
    in.compare = BRINDLE_BENCH_COMPARE;
    in.baseline = BRINDLE_BENCH_BASELINE;
    in.sim = BRINDLE_BENCH_SIM;
    in.busy = BRINDLE_BENCH_BUSY;
    std::string json_path;

    CLI::App app{
        "brindle-bench: sizes, instruction and cycle counts, stack depth and simulator speed of the firmware image"};
    app.add_option("--firmware", in.firmware, "the firmware image")->check(CLI::ExistingFile)->capture_default_str();
    app.add_option("--compare", in.compare, "the comparison image formatting with newlib-nano's vsnprintf")
        ->check(CLI::ExistingFile)
        ->capture_default_str();
    app.add_option("--baseline", in.baseline, "the comparison image without that formatter")
        ->check(CLI::ExistingFile)
        ->capture_default_str();
    app.add_option("--json", json_path, "also write the table as JSON to this file");
    // Fewer edges make each candidate period quicker to try, more edges make a pass mean more. The
    // range check rejects values outside 10 to 100000 while parsing.
    app.add_option("--edges", in.edges, "edges per candidate of the edge-rate search")
        ->check(CLI::Range(10u, 100000u))
        ->capture_default_str();
    app.add_option("--speed-seconds", in.speed_wall_seconds, "host seconds each simulator-speed run lasts at least")
        ->check(CLI::Range(0.05, 600.0))
        ->capture_default_str();
    app.add_option("--sim", in.sim, "brindle-sim, run for the memory figures")
        ->check(CLI::ExistingFile)
        ->capture_default_str();
    app.add_option("--busy", in.busy, "the busy image timed beside QEMU")
        ->check(CLI::ExistingFile)
        ->capture_default_str();
    app.add_flag("--busy-only", in.busy_only, "measure only the busy image beside QEMU");
    app.add_option("--long-run", in.long_run_seconds, "board seconds of the long run at 1 kHz (memory figure)")
        ->check(CLI::Range(60.0, 86400.0))
        ->capture_default_str();
    try {
        // CLI11 also reports --help by throwing, and app.exit prints the right text and returns 0
        // for it, nonzero for real errors.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }

    try {
        // Looked at before measuring, so a mistyped directory fails at once and not after minutes
        // of runs. A bare name such as out.json has an empty parent path and means the current
        // directory, so it passes.
        if (!json_path.empty()) {
            const fs::path dir = fs::path(json_path).parent_path();
            if (!dir.empty() && !fs::is_directory(dir))
                throw std::runtime_error(fmt::format("{}: no such directory for the JSON output", dir.string()));
        }
        // Progress goes to stderr and the table to stdout, so the table can be redirected on its
        // own.
        const brindle::bench::Table table = brindle::bench::measure_all(
            in, [](const std::string& what) { std::fprintf(stderr, "brindle-bench: %s\n", what.c_str()); });
        table.check();
        std::fputs(table.render().c_str(), stdout);
        // Pushes the table out before the JSON is written, so it is already visible should that
        // step throw.
        std::fflush(stdout);
        if (!json_path.empty()) {
            nlohmann::ordered_json doc{{"firmware", in.firmware},
                                       {"compare", in.compare},
                                       {"baseline", in.baseline},
                                       {"rows", table.to_json()}};
            write_json(json_path, doc.dump(2));
            std::fprintf(stderr, "brindle-bench: wrote %s\n", json_path.c_str());
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brindle-bench: %s\n", e.what());
        return 1;
    }
}
