// brindle-sim: runs the firmware image on the virtual board and shows what its serial port sends.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fmt/format.h>
#include <iostream>

#include "sim/board.h"
#include "sim/errors.h"
#include "sim/signal/input_error.h"
#include "sim/signal/periodic.h"
#include "sim/signal/units.h"

#ifndef BRINDLE_DEFAULT_ELF
#define BRINDLE_DEFAULT_ELF "brindle.elf"
#endif

int main(int argc, char** argv) {
    using namespace brindle::sim;
    CLI::App app{"Run the brindle firmware image on the virtual board"};
    std::string image = BRINDLE_DEFAULT_ELF;
    std::string period = "250ms", duration = "3s";
    app.add_option("image", image, "firmware ELF image")->capture_default_str();
    app.add_option("--period", period, "period of the square wave on PF0")->capture_default_str();
    app.add_option("--duration", duration, "board time to run")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    try {
        const int64_t period_ps = parse_duration_ps(period);
        const int64_t duration_ps = parse_duration_ps(duration);
        Board board(image);
        board.uart(0).on_char([](const UartChar& c) {
            std::fputc(c.value, stdout);
            std::fflush(stdout);
        });
        board.set_input(std::make_unique<PeriodicSource>(period_ps, 0.5, 0, 1, period_ps));
        board.run_until(board.cycles_from_ps(duration_ps));
        std::fputc('\n', stdout);
        const Parked where = board.parked();
        std::cerr << fmt::format("brindle-sim: {} edges, {} captures, {} characters sent, board time {:.3f} s; core {}\n",
                                 board.edges_sent(), board.timer0().captures(), board.uart(0).sent().size(),
                                 static_cast<double>(board.ps_from_cycles(board.now())) / 1e12,
                                 where == Parked::No ? "running at " + board.image().describe(board.pc())
                                                     : std::string("parked in ") + to_string(where));
        return where == Parked::No ? 0 : 1;
    } catch (const InputError& e) {
        std::cerr << "brindle-sim: " << e.what() << '\n';
        return 2;
    } catch (const ImageError& e) {
        std::cerr << "brindle-sim: " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "brindle-sim: internal error: " << e.what() << '\n';
        return 3;
    }
}
