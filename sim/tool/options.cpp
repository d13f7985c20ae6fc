/*
 * Turns the command line into the Options value that run() acts on, or into an exit status when
 * help or the version was all that was asked for. CLI11 stores option values as text, and small
 * converters then turn them into numbers, refusing a bad one with an InputError that names the
 * option. Rules between options are applied in two stages: CLI11 enforces which may or must be
 * given together, and the code after the parse settles what depends on values, such as whether the
 * pin can show the wave. That later code depends on its order, because the run's length is decided
 * from the debugger port and timeout stored just before it.
 */
#include "sim/tool/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "sim/periph/input_pin.h"
#include "sim/signal/input_error.h"
#include "sim/signal/periodic.h"
#include "sim/signal/text_util.h"
#include "sim/signal/units.h"

namespace brindle::sim::tool {
namespace {

// The text is a raw string, so its line breaks and indents reach the terminal as typed. The tick
// length, the clock and the 25 ns limits are plain text here, while check_wave() takes its limits
// from InputPin; a change to those constants has to be repeated here by hand. The same holds for
// the exit statuses, which main() and the run return as numbers.
constexpr const char* kFooter = R"(
The signal on PF0 is one of: a square wave (--period or --freq, with --duty, --jitter, --seed),
an edge-time list (--edges) or a recorded waveform (--vcd-in with --signal). Times take a unit:
ps, ns, us, ms, s, min, h (1.5min, 1e-1s). Frequencies: Hz, kHz, MHz. The pin is sampled once a
clock tick: levels shorter than 12.5 ns (a tick at 80 MHz, the chip's fastest clock) are refused, so
a wave's period is at least 25 ns at duty 0.5 and edge-list times are at least 25 ns apart.

Examples:
  brindle-sim                                   4 Hz wave for 3 s, reports on this terminal
  brindle-sim --freq 1kHz --duration 60s --serial null
  brindle-sim --period 100ms --jitter 20us --seed 7 --serial out.txt --trace run.vcd
  brindle-sim --edges edges.txt --until-reports 10
  brindle-sim --vcd-in capture.vcd --signal D0 --duration 10s
  brindle-sim --serial pty:uart0 --realtime --duration 1h  then: picocom -b 115200 uart0
  brindle-sim --serial tcp::4321 --realtime            then: socat - TCP:localhost:4321
  brindle-sim --gdb 3333 --period 10ms                 then: gdb-multiarch build/firmware/brindle.elf
                                                             -ex 'target remote :3333'

In CI:
  brindle-sim --expect "Time between edges: 250 milliseconds" --fail-text "Fault" --timeout 5s \
              --summary-json run.json

Exit status: 0 done, 1 the core stopped in a fault, NMI or default handler, or a --fail-text
appeared, 2 bad arguments or input files, 3 an internal error or a failed write, 4 a stop
condition (--until-reports, --expect) was not met, 5 the image made an access the board does
not model and --unmodelled=error stopped the run there, 42 --timeout passed with one unmet,
128+N ended by signal N (130 for Ctrl-C).)";

// Every value problem is reported the same way: the option, the text given, what is wrong.
[[noreturn]] void bad_value(const std::string& option, const std::string& text, const std::string& why) {
    // main() catches this type, prints the message as one line and exits with 2. Callers rely on
    // this function not returning: several have no return or else after the call and would go on
    // with a refused value.
    throw InputError(fmt::format("{} {}: {}", option, sim::quoted(text), why));
}

// Returns picoseconds, greater than zero. --jitter does not come through here but calls
// parse_duration_ps() directly, since no jitter at all is a legal amount.
int64_t duration_option(const std::string& option, const std::string& text) {
    int64_t ps = 0;
    try {
        ps = parse_duration_ps(text);
    } catch (const InputError& e) {
        // The parser knows the text but not where it came from, so the option's name is put in
        // front of its message.
        throw InputError(option + ": " + e.what());
    }
    // This stands outside the try block: thrown inside it, the error would be caught above and get
    // the option's name a second time.
    if (ps <= 0) bad_value(option, text, "must be greater than zero");
    return ps;
}

// Port 0 is accepted and passed on as it is; the listener then picks a free port, and run() prints
// the one it got.
uint16_t port_option(const std::string& text) {
    const std::string_view t = trim(text);
    unsigned port = 0;
    // The number is read into an unsigned, wider than a port, so 70000 parses and is then refused
    // by the comparison with 65535. A value too large even for unsigned, such as 5000000000, is
    // refused through ec instead.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), port);
    // from_chars stops at the first character it cannot use and still reports success, so "3333x"
    // would pass as 3333 without the test that end reached the end of the text. A minus sign is
    // not accepted for an unsigned type, which makes "-1" an error and not a large number.
    if (t.empty() || ec != std::errc{} || end != t.data() + t.size() || port > 65535)
        bad_value("--gdb", text, "expected a TCP port number from 0 to 65535 (0: any free port)");
    // The cast loses nothing, as the value is known to be at most 65535 by now.
    return static_cast<uint16_t>(port);
}

// Returns a share strictly between 0 and 1. Both ends are refused because a wave at 0 or 1 would
// stay at one level and have no edges.
double duty_option(const std::string& text) {
    const std::string_view t = trim(text);
    double duty = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), duty);
    // As for the port, the end test refuses trailing text, so "0.5x" or "50%" is an error and not
    // a number cut short.
    if (t.empty() || ec != std::errc{} || end != t.data() + t.size())
        bad_value("--duty", text, "expected a number such as 0.5");
    // The condition is written as a negated range because from_chars also reads "nan". Comparisons
    // with NaN are false, so this form refuses it, while "duty <= 0 || duty >= 1" would let it
    // through.
    if (!(duty > 0.0 && duty < 1.0)) bad_value("--duty", text, "the duty cycle must be between 0 and 1, exclusive");
    return duty;
}

// A whole number for a count or a seed. Read as text, because a library conversion would take "-1"
// as 2^64 - 1 and clamp what does not fit.
uint64_t unsigned_option(const std::string& option, const std::string& text, uint64_t min) {
    // Spaces around the number are dropped for parsing, but messages quote the text as the user
    // gave it.
    const std::string_view t = trim(text);
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // Built before the tests because two of the messages below share it.
    const std::string range = fmt::format("expected a whole number from {} to {}", min, UINT64_MAX);
    // Overflow is tested before the general syntax error so that 18446744073709551616, which is
    // 2^64, is called too large and not merely malformed.
    if (ec == std::errc::result_out_of_range) bad_value(option, text, "too large: " + range);
    // "-1" ends here: from_chars takes no minus sign for an unsigned type and reports an invalid
    // argument.
    if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) bad_value(option, text, range);
    // With a minimum of 1, as --until-reports uses, "0" is a well-formed number that is refused
    // here. For --seed the minimum is 0 and this test cannot fail.
    if (v < min) bad_value(option, text, fmt::format("must be at least {}", min));
    return v;
}

// The wave's values are checked together; a problem is reported under the option that causes it:
// the duty cycle (or, at the default duty, the period) for a period too short to split, then the
// jitter for one too large for the period and duty.
void check_wave(const SquareWave& w, bool duty_given, const char* period_option, const std::string& period_text,
                const std::string& duty_text, const std::string& jitter_text) {
    // The source is built just for the checks in its constructor and dropped at once. Jitter and
    // seed are passed as 0, so a failure at this point can come from the period and duty alone.
    try {
        PeriodicSource(w.period_ps, w.duty, 0, 0, w.period_ps);
    } catch (const InputError& e) {
        // bad_value() throws, so the period is blamed only when no duty was given.
        if (duty_given) bad_value("--duty", duty_text, e.what());
        bad_value(period_option, period_text, e.what());
    }
    // Period and duty have already passed on their own, so what the constructor refuses now is put
    // down to the jitter. Swapping the two trials would blame the jitter for a bad period.
    try {
        PeriodicSource(w.period_ps, w.duty, w.jitter_ps, w.seed, w.period_ps);
    } catch (const InputError& e) {
        bad_value("--jitter", jitter_text, e.what());
    }
    // Levels the pin cannot show: no clock would see the wave, and its edges would only cost time
    // (a 2 ps period is 5e9 edges in each 10 ms of board time).
    const PeriodicSource wave(w.period_ps, w.duty, w.jitter_ps, w.seed, w.period_ps);
    // The shorter of the high and low parts decides. A 100 ns period at duty 0.1 is high for 10 ns
    // and low for 90 ns, so level is 10 ns, below the 12.5 ns tick.
    const int64_t level = std::min(wave.high_ps(), w.period_ps - wave.high_ps());
    // Both messages below end with this text. The limits come from InputPin, so the messages
    // follow the values the test uses.
    const std::string floor = fmt::format(
        "the pin is sampled once a core clock tick and cannot show a level shorter than {} (one tick at {} MHz, the "
        "chip's fastest clock)",
        format_duration(InputPin::kShortestLevelPs), InputPin::kFastestClockHz / 1'000'000);
    if (level < InputPin::kShortestLevelPs) {
        // At duty 0.5 both parts are equally long and the message says "high". A 20 ns period, for
        // example, is reported as high for only 10 ns.
        const std::string why = fmt::format("the wave would be {} for only {}; {}",
                                            wave.high_ps() == level ? "high" : "low", format_duration(level), floor);
        // The same choice of option as above: a duty the user gave is blamed first, otherwise the
        // period or frequency.
        if (duty_given) bad_value("--duty", duty_text, why);
        bad_value(period_option, period_text, why);
    }
    // A level lies between two edges, and each may move by the full jitter towards the other,
    // hence twice the jitter. A 50 ns level with 20 ns of jitter could shrink to 10 ns and is
    // refused; with 15 ns it keeps at least 20 ns and passes. A level of exactly the shortest
    // length is allowed.
    if (level - 2 * w.jitter_ps < InputPin::kShortestLevelPs)
        bad_value("--jitter", jitter_text,
                  fmt::format("the jitter could shorten a level of {} to {}; {}", format_duration(level),
                              format_duration(level - 2 * w.jitter_ps), floor));
}

}  // namespace

// Gives back an int when CLI11 has already printed the help or version, and main() returns it as
// the exit status. Otherwise the result holds Options. Bad input is reported by throwing
// InputError, never through the int. The default image is used when no IMAGE argument is given.
ParseOutcome parse_options(int argc, const char* const* argv, std::string default_image) {
    CLI::App app{
        "Runs the brindle firmware image on the virtual board: a square wave, an edge list or a\n"
        "recorded waveform drives PF0, and what the firmware sends on UART0 is shown.",
        "brindle-sim"};
    // Width of the column that holds the option names in the help. The descriptions are broken
    // into lines by hand to suit it, with two spaces of indent on the later lines.
    app.get_formatter()->column_width(34);
    app.footer(kFooter);

    // CLI11 keeps references to these variables and writes to them in app.parse(), so they have to
    // live in this function until then. Whether an option was given is asked with count(), not by
    // looking for an empty string: that way --trace "" is refused as an empty name and not taken
    // for a missing option.
    std::string image = std::move(default_image);
    std::string period, freq, duty, jitter, edges, vcd_in, signal, duration, serial = "stdout", trace, gdb;
    std::string seed, until_reports;
    bool realtime = false, no_warp = false;
    std::vector<std::string> expect, fail_texts;
    std::string timeout, summary_json, serial_log;

    // The empty type name keeps CLI11 from printing its own type label beside IMAGE in the help.
    auto* o_image = app.add_option("IMAGE", image,
                                   "firmware image to run: ELF, .bin (loaded at 0) or Intel .hex\n"
                                   "  (default: the built brindle.elf)\n"
                                   "  e.g. brindle-sim build/firmware/brindle.hex")
                        ->type_name("");
    std::string format;
    auto* o_format = app.add_option("--format", format,
                                    "how to read IMAGE: elf, bin or hex (default: by its\n"
                                    "  extension)  e.g. cat brindle.hex | brindle-sim --format hex /dev/stdin")
                         ->option_text("KIND");

    // The pointers returned by add_option() are kept for options that take part in the rules
    // further down or whose count() is read after the parse. Options such as --serial and
    // --unmodelled need none, because their variable starts with a usable default.
    auto* o_period = app.add_option("--period", period,
                                    "period of the square wave on PF0 (default 250ms)\n"
                                    "  e.g. --period 250ms")
                         ->option_text("TIME")
                         ->group("Signal on PF0");
    auto* o_freq = app.add_option("--freq", freq,
                                  "frequency of the square wave, instead of --period\n"
                                  "  e.g. --freq 4Hz, --freq 1kHz")
                       ->option_text("FREQ")
                       ->group("Signal on PF0");
    auto* o_duty = app.add_option("--duty", duty,
                                  "share of each period the wave is high, between 0 and 1\n"
                                  "  (default 0.5)  e.g. --duty 0.25")
                       ->option_text("RATIO")
                       ->group("Signal on PF0");
    auto* o_jitter = app.add_option("--jitter", jitter,
                                    "move every edge by a random time up to this much either way\n"
                                    "  e.g. --jitter 20us")
                         ->option_text("TIME")
                         ->group("Signal on PF0");
    auto* o_seed = app.add_option("--seed", seed,
                                  "seed of the jitter; the same seed gives the same edges\n"
                                  "  (default 0)  e.g. --jitter 20us --seed 42")
                       ->option_text("N")
                       ->group("Signal on PF0");
    auto* o_edges = app.add_option("--edges", edges,
                                   "rising-edge times from a file, one per line with its unit,\n"
                                   "  '#' comments  e.g. --edges edges.txt")
                        ->option_text("FILE")
                        ->group("Signal on PF0");
    auto* o_vcd = app.add_option("--vcd-in", vcd_in,
                                 "replay a 1-bit signal of a Value Change Dump\n"
                                 "  e.g. --vcd-in capture.vcd --signal D0")
                      ->option_text("FILE")
                      ->group("Signal on PF0");
    auto* o_signal = app.add_option("--signal", signal,
                                    "the signal of --vcd-in, by name or dotted scope path\n"
                                    "  e.g. --signal top.probe.D0")
                         ->option_text("NAME")
                         ->group("Signal on PF0");

    // The default is not set here: without this option the code after the parse either leaves the
    // value Options starts with or clears it.
    auto* o_duration = app.add_option("--duration", duration,
                                      "board time to run (default 3s; no limit when only\n"
                                      "  --until-reports is given; a --vcd-in recording runs to\n"
                                      "  its end)  e.g. --duration 5s")
                           ->option_text("TIME")
                           ->group("Run");
    auto* o_reports = app.add_option("--until-reports", until_reports,
                                     "stop once the firmware has sent N reports\n"
                                     "  e.g. --until-reports 10")
                          ->option_text("N")
                          ->group("Run");
    app.add_flag("--realtime", realtime,
                 "pace board time to the wall clock\n"
                 "  e.g. --serial pty --realtime")
        ->group("Run");
    app.add_flag("--no-warp", no_warp,
                 "run every instruction of idle loops instead of skipping\n"
                 "  ahead to the next event (same output, slower)  e.g. --no-warp")
        ->group("Run");

    app.add_option("--serial", serial,
                   "where UART0's output goes: stdio (default, as a terminal\n"
                   "  shows it), file:PATH or a bare PATH (the bytes exactly,\n"
                   "  when the run ends), pty or pty:LINK (a pseudo-terminal to\n"
                   "  attach to, LINK a stable name for it), tcp:HOST:PORT[,wait]\n"
                   "  (a server on loopback for nc or telnet; wait: hold the\n"
                   "  board until a client connects) or null\n"
                   "  e.g. --serial out.txt, --serial pty, --serial tcp::4321")
        ->option_text("WHERE")
        ->group("Output");
    auto* o_serial_log = app.add_option("--serial-log", serial_log,
                                        "also write the bytes to FILE as they are sent, for\n"
                                        "  tail -f  e.g. --serial-log uart.log")
                             ->option_text("FILE")
                             ->group("Output");
    std::string serial_in;
    auto* o_serial_in = app.add_option("--serial-in", serial_in,
                                       "send FILE's bytes to UART0's receive line, back to back at\n"
                                       "  the line's rate once the firmware has turned its receiver on\n"
                                       "  (what is typed into --serial pty, tcp or stdio goes there too)\n"
                                       "  e.g. --serial-in typed.txt")
                            ->option_text("FILE")
                            ->group("Output");
    auto* o_trace = app.add_option("--trace", trace,
                                   "write PF0, UART0 TX and RX, the capture interrupt and every\n"
                                   "  GPIO pin as a VCD waveform  e.g. --trace run.vcd")
                        ->type_name("FILE.vcd")
                        ->group("Output");

    // The format starts as a valid name, so the check after the parse can run whether or not the
    // option was given.
    std::string coverage, profile, profile_format = "collapsed";
    auto* o_coverage = app.add_option("--coverage", coverage,
                                      "write the lines, functions and branches of the image that\n"
                                      "  ran as an lcov tracefile (genhtml renders it)\n"
                                      "  e.g. --coverage run.info")
                           ->type_name("FILE.info")
                           ->group("Output");
    auto* o_profile = app.add_option("--profile", profile,
                                     "write where the cycles went, by call stack\n"
                                     "  e.g. --profile run.folded")
                          ->type_name("FILE")
                          ->group("Output");
    auto* o_profile_format = app.add_option("--profile-format", profile_format,
                                            "collapsed (default: stacks for flame graphs, Speedscope)\n"
                                            "  or callgrind (callgrind_annotate, KCachegrind)\n"
                                            "  e.g. --profile out.callgrind --profile-format callgrind")
                                 ->option_text("FORMAT")
                                 ->group("Output");
    // Refuses a format without --profile, where it would have nothing to apply to.
    o_profile_format->needs(o_profile);
    // A vector option would otherwise go on taking the words after it, and "--expect A my.elf"
    // would swallow the image name. expected(1) limits each use to one word, and TakeAll collects
    // the repeats in command-line order, which matters because the texts must appear in that
    // order.
    app.add_option("--expect", expect,
                   "the serial output must show TEXT; repeat for several texts, which\n"
                   "  must appear in the order given; the run ends once all have\n"
                   "  (exit 4 if the run ends first)  e.g. --expect \"250 milliseconds\"")
        ->option_text("TEXT")
        ->group("CI")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--fail-text", fail_texts,
                   "end the run at once with exit 1 when the serial output shows\n"
                   "  TEXT (repeatable)  e.g. --fail-text Fault")
        ->option_text("TEXT")
        ->group("CI")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* o_timeout = app.add_option("--timeout", timeout,
                                     "board time to wait for --expect and --until-reports; when it\n"
                                     "  passes with one unmet, exit 42  e.g. --timeout 10s")
                          ->option_text("TIME")
                          ->group("CI");
    std::string unmodelled = "warn";
    app.add_option("--unmodelled", unmodelled,
                   "what an access the board does not model does (an address\n"
                   "  with no block, a register a block lacks, a ROM service the\n"
                   "  board does not provide): warn (default: listed in the\n"
                   "  summary, the run goes on), error (the run stops there,\n"
                   "  exit 5) or ignore  e.g. --unmodelled=error")
        ->option_text("MODE")
        ->group("CI");
    auto* o_json = app.add_option("--summary-json", summary_json,
                                  "write the summary as JSON (fields in the README)\n"
                                  "  e.g. --summary-json run.json")
                       ->option_text("FILE")
                       ->group("CI");
    // CLI11 signals this flag with an exception too; it is handled among the parse errors below,
    // by its exit code of 0.
    app.set_version_flag("--version", std::string("brindle-sim ") + BRINDLE_VERSION, "print the version and exit");

    auto* o_gdb = app.add_option("--gdb", gdb,
                                 "wait for a debugger on 127.0.0.1:PORT before the first\n"
                                 "  instruction and let it control the run (0: any free\n"
                                 "  port); without --duration the run has no time limit\n"
                                 "  e.g. --gdb 3333")
                      ->option_text("PORT")
                      ->group("Debug");
    bool gdb_no_wait = false;
    app.add_flag("--gdb-no-wait", gdb_no_wait,
                 "start running at once; a debugger that attaches later\n"
                 "  halts the core where it is")
        ->group("Debug")
        ->needs(o_gdb);

    // One kind of signal at a time.
    o_period->excludes(o_freq);
    // Each of the two file inputs excludes all five wave options, ten pairs in total. CLI11
    // records an exclusion on both options, so stating it from one side is enough.
    for (auto* file_input : {o_edges, o_vcd})
        for (auto* wave : {o_period, o_freq, o_duty, o_jitter, o_seed}) file_input->excludes(wave);
    o_edges->excludes(o_vcd);
    // Unlike an exclusion, a need works in one direction. Both lines are required so that neither
    // --vcd-in nor --signal can be given alone.
    o_vcd->needs(o_signal);
    o_signal->needs(o_vcd);
    // The seed affects nothing but the jitter, so giving it alone is refused rather than ignored.
    o_seed->needs(o_jitter);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // app.exit() prints the help and returns the status to leave with.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // CLI11 derives its successful early exits from ParseError as well, so the exit code tells
        // them from real mistakes.
        if (e.get_exit_code() == 0) return app.exit(e);  // --version
        // Turning the error into an InputError gives command-line mistakes the same single line
        // and exit status 2 as other bad input, in place of CLI11's own output and codes.
        throw InputError(std::string(e.what()) + " (brindle-sim --help lists the options)");
    }

    // "--period 10 ms": the unit, a word of its own, would be taken for the image.
    if (o_image->count() && sim::is_unit_name(image))
        throw InputError(fmt::format("stray word {}: a unit is written together with its number, as in 10{}",
                                     sim::quoted(image), image));

    // Starts from the defaults in Options; the code below overwrites what the command line
    // settles.
    Options opt;
    opt.image = image;
    if (o_format->count()) {
        if (format == "elf")
            opt.image_format = ImageFormat::Elf;
        else if (format == "bin")
            opt.image_format = ImageFormat::Binary;
        else if (format == "hex")
            opt.image_format = ImageFormat::IntelHex;
        else
            bad_value("--format", format, "expected elf, bin or hex");
    }
    // The exclusions above leave at most one of these sources, so the order of the branches does
    // not decide between them. With neither file given the signal is a square wave, even if no
    // wave option was used.
    if (o_edges->count()) {
        if (edges.empty()) throw InputError("--edges: the file name is empty");
        opt.input = EdgeFile{edges};
    } else if (o_vcd->count()) {
        if (vcd_in.empty()) throw InputError("--vcd-in: the file name is empty");
        // The signal name was given too, since --vcd-in cannot pass the parse without --signal.
        opt.input = VcdReplay{vcd_in, signal};
    } else {
        // Fields whose option is missing keep the defaults of SquareWave.
        SquareWave w;
        if (o_period->count()) w.period_ps = duration_option("--period", period);
        if (o_freq->count()) {
            try {
                // The frequency is stored as a period, so the later code knows one form: 4Hz
                // becomes 250 ms, or 250,000,000,000 ps. Errors of both calls get the --freq
                // prefix from the handler below.
                w.period_ps = frequency_to_period_ps(parse_frequency_hz(freq));
            } catch (const InputError& e) {
                throw InputError(std::string("--freq: ") + e.what());
            }
        }
        if (o_duty->count()) w.duty = duty_option(duty);
        if (o_jitter->count()) {
            try {
                w.jitter_ps = parse_duration_ps(jitter);
            } catch (const InputError& e) {
                throw InputError(std::string("--jitter: ") + e.what());
            }
        }
        if (o_seed->count()) w.seed = unsigned_option("--seed", seed, 0);
        // Runs after all the wave's fields are set, because its limits depend on them together.
        // The name and text of --freq are passed when that option was used, so the message shows
        // what the user typed and not the period worked out from it.
        check_wave(w, o_duty->count() > 0, o_freq->count() ? "--freq" : "--period", o_freq->count() ? freq : period,
                   duty, jitter);
        opt.input = w;
    }

    // The port and the timeout have to be stored before the duration is settled, as the branch
    // below reads both from opt.
    if (o_gdb->count()) opt.gdb_port = port_option(gdb);
    opt.gdb_no_wait = gdb_no_wait;
    if (o_timeout->count()) opt.timeout_ps = duration_option("--timeout", timeout);
    // An explicit duration holds even beside the other ways to end a run, so --until-reports 10
    // --duration 5s stops at whichever comes first. If nothing here was given, the default length
    // from Options stays.
    if (o_duration->count())
        opt.duration_ps = duration_option("--duration", duration);
    else if (o_reports->count() || opt.gdb_port || opt.timeout_ps || o_vcd->count())
        opt.duration_ps.reset();  // the goals, the timeout, the debugger or the recording end the run
    // The length of a recording is not known until run() opens it, so a flag is passed on and
    // run() fills in the duration. Under --gdb the flag stays off and the run has no time limit,
    // even with a recording. --until-reports or --timeout does not switch it off: the recording's
    // end still limits the run.
    opt.duration_from_input = !o_duration->count() && o_vcd->count() && !opt.gdb_port;
    // The pairs hold pointers, so the lists are not copied, and both have the same type, as the
    // braced list needs.
    for (const auto& [name, texts] : {std::pair{"--expect", &expect}, std::pair{"--fail-text", &fail_texts}})
        for (const auto& t : *texts)
            if (t.empty()) throw InputError(std::string(name) + ": the text is empty");
    opt.expect = expect;
    opt.fail_texts = fail_texts;
    // The optional stays empty when the option is missing, which is how run() knows not to write a
    // summary file. The other output paths below work the same way.
    if (o_json->count()) {
        if (summary_json.empty()) throw InputError("--summary-json: the file name is empty");
        opt.summary_json = summary_json;
    }
    if (o_reports->count()) {
        // At least 1 is required: a goal of 0 reports would be met before the firmware had sent
        // anything.
        opt.until_reports = unsigned_option("--until-reports", until_reports, 1);
    }

    // Also runs when --serial was not given, on the initial "stdout", so the default takes the
    // same path as a typed value.
    opt.serial = parse_serial(serial);
    if (o_serial_log->count()) {
        if (serial_log.empty()) throw InputError("--serial-log: the file name is empty");
        opt.serial_log = serial_log;
    }
    if (o_serial_in->count()) {
        if (serial_in.empty()) throw InputError("--serial-in: the file name is empty");
        opt.serial_in = serial_in;
    }
    if (o_trace->count()) {
        if (trace.empty()) throw InputError("--trace: the file name is empty");
        opt.trace_path = trace;
    }
    // Coverage and profile are independent: run() sets up its recording if either path is present.
    if (o_coverage->count()) {
        if (coverage.empty()) throw InputError("--coverage: the file name is empty");
        opt.coverage_path = coverage;
    }
    if (o_profile->count()) {
        if (profile.empty()) throw InputError("--profile: the file name is empty");
        opt.profile_path = profile;
    }
    // Names must match exactly, in lower case. The default passes, so this can fail only for a
    // value the user gave.
    if (profile_format != "collapsed" && profile_format != "callgrind")
        bad_value("--profile-format", profile_format, "expected collapsed or callgrind");
    // Has an effect only together with a profile path; with --coverage alone run() passes it on
    // but there is no profile to format.
    opt.profile_callgrind = profile_format == "callgrind";
    // Whether two outputs, or an output and an input, are one file is found by the files
    // themselves when the run starts (file_clashes.h).

    if (unmodelled == "warn")
        opt.unmodelled = UnmodelledPolicy::Warn;
    else if (unmodelled == "error")
        opt.unmodelled = UnmodelledPolicy::Error;
    else if (unmodelled == "ignore")
        opt.unmodelled = UnmodelledPolicy::Ignore;
    else
        bad_value("--unmodelled", unmodelled, "expected warn, error or ignore");

    opt.realtime = realtime;
    // The option is negative and the setting positive: skipping idle time is on unless --no-warp
    // is given.
    opt.warp = !no_warp;
    return opt;
}

}  // namespace brindle::sim::tool
