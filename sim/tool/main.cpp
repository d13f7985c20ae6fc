// brindle-sim: runs the firmware image on the virtual board and shows what its serial port sends.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/elf/flash_image.h"
#include "sim/errors.h"
#include "sim/gdb/server.h"
#include "sim/gdb/socket.h"
#include "sim/io/output_file.h"
#include "sim/io/stop_signals.h"
#include "sim/signal/file_reader.h"
#include "sim/signal/input_error.h"
#include "sim/tool/file_clashes.h"
#include "sim/tool/io_report.h"
#include "sim/tool/options.h"
#include "sim/tool/output_error.h"
#include "sim/tool/pin_watch.h"
#include "sim/tool/progress.h"
#include "sim/tool/pty_link.h"
#include "sim/tool/pty_sink.h"
#include "sim/tool/run_loop.h"
#include "sim/tool/run_recording.h"
#include "sim/tool/serial_log.h"
#include "sim/tool/serial_sink.h"
#include "sim/tool/signal_input.h"
#include "sim/tool/stdin_input.h"
#include "sim/tool/summary.h"
#include "sim/tool/summary_json.h"
#include "sim/tool/tcp_sink.h"
#include "sim/tool/trace_recorder.h"

#ifndef BRINDLE_DEFAULT_ELF
#define BRINDLE_DEFAULT_ELF "brindle.elf"
#endif

namespace {

using namespace brindle::sim;
using namespace brindle::sim::tool;

// Whether two descriptors are the same terminal device.
bool same_terminal(int a, int b) {
    struct stat sa {
    }, sb{};
    return ::isatty(a) && ::isatty(b) && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

void say(const std::string& line) { std::fputs(("brindle-sim: " + line + "\n").c_str(), stderr); }

int run(const Options& opt) {
    // Everything that can be wrong with the input is found before the board runs a cycle: first that
    // no output is an input or another output, then the image, the signal and its file, the outputs
    // (created as temporaries, put into place together at the end), the listeners, and last the live
    // log. What there is to say about them waits until all are ready, so a refused run says one line.
    check_file_clashes(opt);
    OutputBatch outputs;  // before the files, which leave it when they go
    std::vector<std::string> notes;
    Board board = [&] {
        try {
            return Board(opt.image, opt.image_format);
        } catch (const ImageError& e) {
            // The kind of image comes from its name; a pipe's or a device's says nothing.
            const bool not_elf = std::string_view(e.what()).find(": not an ELF file") != std::string_view::npos;
            if (!not_elf || opt.image_format != ImageFormat::ByName || names_its_format(opt.image)) throw;
            throw ImageError(std::string(e.what()) +
                             " (read as ELF: a name without .bin or .hex says nothing of the kind; for a "
                             "binary or Intel hex image give --format bin or --format hex)");
        }
    }();
    if (board.image().symbols().empty())
        notes.push_back(opt.image +
                        ": an image without symbols: code is shown by address, and the terminal handlers by the "
                        "exception they serve");
    std::unique_ptr<EdgeSource> input = make_input(opt.input);
    const bool pf0_initial = input->initial_level();
    RunSettings settings{opt.duration_ps, opt.until_reports, opt.realtime, opt.expect, opt.fail_texts, opt.timeout_ps};
    if (opt.duration_from_input) {
        const int64_t length = input->recorded_length_ps().value_or(0);
        if (length <= 0) throw InputError("--vcd-in: the recording lasts no time; give --duration");
        settings.duration_ps = length;
        settings.duration_from_input = true;
    }

    if (opt.serial_in) {
        try {
            settings.serial_in = *read_input(*opt.serial_in);
        } catch (const InputError& e) {
            throw InputError(std::string("--serial-in: ") + e.what());
        }
    }

    PinWatch pins(board);
    std::optional<TraceRecorder> trace;
    if (opt.trace_path) {
        trace.emplace(*opt.trace_path, board, pf0_initial, pins, outputs);
        pins.on_change([&](uint64_t cycle, unsigned port, unsigned pin, PinWatch::Line line, bool level) {
            trace->gpio_line(cycle, port, pin, line, level);
        });
    }

    std::optional<RunRecording> recording;
    if (opt.coverage_path || opt.profile_path)
        recording.emplace(board,
                          RecordingSettings{opt.coverage_path, opt.profile_path,
                                            opt.profile_callgrind ? ProfileFormat::Callgrind : ProfileFormat::Collapsed,
                                            opt.gdb_port.has_value(), &outputs});

    std::unique_ptr<SerialSink> serial;
    SerialSink* typed_into = nullptr;  // the pty or TCP sink, whose far end may type
    std::optional<PtyLink> pty_link;
    TcpSink* tcp = nullptr;
    bool terminal_shows_serial = false;
    switch (opt.serial.mode) {
        case SerialMode::Stdout:
            serial = make_stdout_sink();
            terminal_shows_serial = ::isatty(STDOUT_FILENO);
            break;
        case SerialMode::File: serial = make_file_sink(opt.serial.path, outputs); break;
        case SerialMode::None: serial = make_null_sink(); break;
        case SerialMode::Pty: {
            auto pty = make_pty_sink();
            if (!opt.serial.path.empty()) pty_link.emplace(opt.serial.path, pty->path());
            notes.push_back("serial on " + pty->path() + (pty_link ? " (linked as " + opt.serial.path + ")" : ""));
            if (!opt.realtime) notes.push_back("(add --realtime to follow it at the board's pace)");
            typed_into = pty.get();
            serial = std::move(pty);
            break;
        }
        case SerialMode::Tcp: {
            auto server = make_tcp_sink(opt.serial.tcp_port);
            tcp = server.get();
            notes.push_back(fmt::format("serial on tcp 127.0.0.1:{}", server->port()));
            if (!opt.realtime) notes.push_back("(add --realtime to follow it at the board's pace)");
            typed_into = server.get();
            serial = std::move(server);
            break;
        }
    }

    // The JSON summary appears only when the run is over.
    std::optional<OutputFile> json_out;
    if (opt.summary_json) json_out.emplace(*opt.summary_json, "--summary-json", Placement::Replace, &outputs);

    // The port is taken before anything runs, so a port in use is reported at once.
    std::optional<gdb::Listener> listener;
    if (opt.gdb_port) {
        try {
            listener.emplace(*opt.gdb_port);
        } catch (const gdb::ListenError& e) {
            throw InputError(fmt::format("--gdb {}: {}", *opt.gdb_port, e.what()));
        }
    }

    // The live log is written in place from the start, so it is opened only now that nothing else
    // can refuse the run: a refused run leaves an earlier log as it was.
    if (opt.serial_log) serial = make_logged_sink(std::move(serial), *opt.serial_log);
    for (const std::string& note : notes) say(note);

    if (tcp && opt.serial.tcp_wait) {
        say("serial: waiting for a client to connect");
        if (!tcp->wait_for_client([] { return pending_stop_signal() != 0; })) {
            throw_if_stopping("waiting for a serial client to connect");
            return 128 + pending_stop_signal();
        }
    }

    board.set_unmodelled_policy(opt.unmodelled);
    if (trace)
        board.on_unmodelled([&](const UnmodelledAccess& a) { trace->unmodelled(a.cycle, describe(a, board.image())); });
    board.set_idle_warp(opt.warp);
    board.set_logging(false);  // nothing here reads the access logs
    board.set_input(std::move(input));

    // On a terminal the run's progress is shown; beside the reports when they share it.
    Progress progress(::isatty(STDERR_FILENO), settings.duration_ps, opt.until_reports,
                      terminal_shows_serial && same_terminal(STDOUT_FILENO, STDERR_FILENO));

    // The core waits for the debugger before its first instruction (unless asked to run at once); a
    // stop signal while waiting ends the run before it starts. The port listens for the whole run.
    std::optional<gdb::Server> debugger;
    RunLoop* loop_for_reset = nullptr;
    if (listener) {
        say(fmt::format("gdb: listening on 127.0.0.1:{}", listener->port()));
        auto stop_asked = [] { return pending_stop_signal() != 0; };
        auto reset = [&] {
            if (!loop_for_reset) throw std::runtime_error("the board is not running yet");
            loop_for_reset->reset_board(make_input(opt.input));
        };
        debugger.emplace(
            board, std::move(*listener), stop_asked,
            [&progress](const std::string& m) {
                // A message of the debugger's starts a line of its own, not the progress line's end.
                progress.give_way();
                say("gdb: " + m);
            },
            reset);
        listener.reset();
        if (opt.gdb_no_wait)
            say("gdb: the board runs; a debugger that attaches halts it");
        else
            debugger->wait_for_debugger();
    }

    RunLoop loop(board, *serial, trace ? &*trace : nullptr, progress, settings, debugger ? &*debugger : nullptr);
    loop_for_reset = &loop;
    StdinInput stdin_input;
    if (typed_into)
        loop.set_live_input([typed_into] { return typed_into->take_input(); });
    else if (opt.serial.mode == SerialMode::Stdout)
        loop.set_live_input([&stdin_input] { return stdin_input.take(); });
    if (recording) {
        recording->start();
        // The board has one exception observer: the trace's and the recording's share it.
        board.on_exception([&](uint64_t cycle, unsigned exc, bool enter) {
            if (trace) trace->exception(cycle, exc, enter);
            recording->exception(exc, enter);
        });
    }
    const RunResult result = loop.run();
    debugger.reset();

    // Every output is made ready, and then all are put into place together, or none.
    serial->finish();
    if (trace) trace->finish();
    const std::string recording_notes = recording ? recording->finish() : std::string();
    const std::string input_text = describe_input(opt.input);
    const int status = exit_status(board, result);
    if (json_out) {
        json_out->write(summary_json(board, result, *serial, RunFacts{opt.image, input_text, status, &pins}));
        json_out->commit();
    }
    outputs.publish();
    std::fputs(recording_notes.c_str(), stderr);
    std::fputs(summary(board, result, *serial, input_text).c_str(), stderr);
    std::fputs(io_summary(board, pins).c_str(), stderr);
    if (const std::string note = too_fast_note(opt.input, totals(board, result).captures, serial->bytes());
        !note.empty())
        say(note);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const ParseOutcome parsed = parse_options(argc, argv, BRINDLE_DEFAULT_ELF);
        if (const int* status = std::get_if<int>(&parsed)) return *status;
        install_stop_handlers();
        return run(std::get<Options>(parsed));
    } catch (const InputError& e) {
        say(e.what());
        return 2;
    } catch (const ImageError& e) {
        say(e.what());
        return 2;
    } catch (const OutputError& e) {
        say(e.what());
        return 3;
    } catch (const Interrupted& e) {
        say(e.what());
        return 128 + e.signal;
    } catch (const std::exception& e) {
        say(std::string("internal error: ") + e.what());
        return 3;
    }
}
