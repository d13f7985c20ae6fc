/*
 * Runs every measurement of the benchmark and lays the results out as rows of one table.
 * measure_all reads the image sizes and the clock, then calls one function per group of rows; each
 * of these runs its measurement, or takes a finished one, and adds its rows in print order. A row
 * holds a measured quantity and may add a second one to compare with, a target, a detail and a
 * note. A target has to be set before met() is asked, and the notes that explain a miss are
 * written only when it says no.
 */
#include "bench/report.h"

#include <algorithm>
#include <fmt/format.h>

#include "bench/boot.h"
#include "bench/busy_image.h"
#include "bench/capture_path.h"
#include "bench/elf_sizes.h"
#include "bench/formatter_run.h"
#include "bench/memory_use.h"
#include "bench/report_pass.h"
#include "bench/sim_speed.h"
#include "bench/stack_depth.h"
#include "sim/cpu/cycle_model.h"

namespace brindle::bench {
namespace {

using Progress = std::function<void(const std::string&)>;

constexpr unsigned kSpeedRuns = 3;

// The last field tells a plain limit in the given unit (false) from a limit on measured divided by
// other (true).
Target at_most(double limit, std::string unit) { return Target{Target::Op::AtMost, limit, std::move(unit), false}; }
Target at_least(double limit, std::string unit) { return Target{Target::Op::AtLeast, limit, std::move(unit), false}; }
// Has no unit because it limits a quotient: with 0.5, 4,000 against 10,000 gives 0.4 and meets it.
// It needs a row made by compared(), which fills in the other side.
Target ratio_at_most(double limit) { return Target{Target::Op::AtMost, limit, "", true}; }

Row row(std::string group, std::string figure, Quantity measured) {
    Row r;
    r.group = std::move(group);
    r.figure = std::move(figure);
    r.measured = std::move(measured);
    return r;
}

// Ours goes first and becomes the measured value. Swapping the two would turn every ratio target
// upside down.
Row compared(std::string group, std::string figure, Quantity ours, Quantity theirs, std::string label) {
    Row r = row(std::move(group), std::move(figure), std::move(ours));
    r.other = std::move(theirs);
    r.other_label = std::move(label);
    return r;
}

Quantity bytes(double v) { return {v, "B"}; }
Quantity insns(double v) { return {v, "insns"}; }
Quantity cycles(double v) { return {v, "cycles"}; }

// What the board's cycle figures are counted in, read from the cycle model's own data.
std::string cycle_model() {
    namespace c = sim::cycles;
    auto cost = [](c::Class k) { return c::timing_of(k).cycles; };
    // The arguments fill the placeholders strictly by position, so a changed phrase needs its
    // argument moved too. Costs come from the model's tables and constants, which keeps the text
    // in step with the model; the failed IT cost is the one literal, 1. The branch range runs from
    // the base refill to the base plus both extras.
    return fmt::format(
        "Cortex-M4 instruction timings: ALU {}, load {} ({} pipelined), store {}, LDM/STM/PUSH/POP {}+N, "
        "MUL, MLA and the other multiplies {}, UDIV/SDIV {}-12 by operands, branch {}+P with P = {}-{} by target, "
        "failed IT {}, "
        "VADD/VMUL {}, VDIV/VSQRT {}; exception entry {}, return {} and tail-chain {} (the returning "
        "instruction included), +{} when the FP "
        "frame is written or read back (lazily: at the handler's first FP instruction); {} flash wait states, +{} per "
        "peripheral access",
        cost(c::Class::DataProcessing), cost(c::Class::Load), cost(c::Class::Load) - 1, cost(c::Class::StoreImm),
        cost(c::Class::Multiple), cost(c::Class::Multiply), cost(c::Class::Divide), cost(c::Class::Branch),
        c::kRefillBase, c::kRefillBase + c::kRefillUnspeculated + c::kRefillSplitTarget, 1, cost(c::Class::FpSimple),
        cost(c::Class::FpDivSqrt), c::kExceptionEntry, c::kExceptionReturnTotal, c::kTailChainTotal,
        c::kFpFrameWords * c::kFpWordCycles, c::kMemoryAt16MHz.flash_wait_states,
        c::kMemoryAt16MHz.peripheral_access_extra);
}

void model_rows(Table& t, uint64_t clock_hz) {
    Row r = row("Cycle model (board time)", "system clock", {double(clock_hz) / 1e6, "MHz"});
    r.detail = "every cycle figure below is board cycles at this clock";
    r.note = cycle_model();
    t.add(r);
}

// The flash total appears twice, against two limits. An image of 2,500 B misses the 2,048 B target
// but meets the 3,072 B budget with 81 % used.
void size_rows(Table& t, const ImageSizes& fw) {
    const std::string gf = "Flash (ELF section headers)";
    for (const auto& s : fw.flash) t.add(row(gf, "flash " + s.name, bytes(s.size)));
    Row total = row(gf, "flash total", bytes(fw.flash_total));
    total.target = at_most(2048, "B");
    // Sets the vector table apart, since its size is fixed by the number of vectors and only the
    // rest can shrink.
    if (!total.met())
        total.note = fmt::format("{} B is the fixed 155-word vector table; the rest is {} B",
                                 grouped(fw.section(".intvecs")), grouped(fw.flash_total - fw.section(".intvecs")));
    t.add(total);
    Row budget = row(gf, "image in the 3 KB budget", bytes(fw.flash_total));
    budget.detail = fmt::format("{:.0f} % used", 100.0 * fw.flash_total / 3072);
    budget.target = at_most(3072, "B");
    if (!budget.met()) budget.note = "the image is larger than the flash it is allowed";
    t.add(budget);

    const std::string gm = "RAM (ELF section headers)";
    for (const auto& s : fw.ram) t.add(row(gm, "RAM " + s.name, bytes(s.size)));
    t.add(row(gm, "RAM total", bytes(fw.ram_total)));

    const std::string gl = "Largest functions (symbol sizes)";
    // The list is already sorted largest first, so its first six entries are the ones wanted; an
    // image with fewer shows them all.
    const size_t n = std::min<size_t>(6, fw.functions.size());
    for (size_t i = 0; i < n; ++i) t.add(row(gl, fw.functions[i].name, bytes(fw.functions[i].size)));
}

// Makes two separate measurements: the cost of one capture, then the search for the shortest edge
// period. The search boots a fresh board for each candidate, so it takes far longer and reports
// every period it tries.
void capture_rows(Table& t, const Inputs& in, uint64_t clock_hz, const Progress& progress) {
    const std::string g = "Capture path (interrupt 35, entry to return)";
    progress("capture path (exact mode)");
    // The result is the costliest of a few captures by cycles, so the instruction counts below
    // belong to that same capture and add up.
    const CapturePath cap = measure_capture_path(in.firmware);
    t.add(row(g, "own code (flash)", insns(cap.insns.own)));
    t.add(row(g, "ROM services", insns(cap.insns.rom)));
    Row total = row(g, "capture path total", insns(cap.insns.total()));
    total.detail = cap.steady ? fmt::format("same for all {} captures", cap.captures)
                              : fmt::format("largest of {} captures", cap.captures);
    total.target = at_most(30, "insns");
    if (!total.met())
        total.note = fmt::format("{} own + {} ROM; each ROM service costs two table loads and a call", cap.insns.own,
                                 cap.insns.rom);
    t.add(total);
    // Cycles times 1e6 over the clock gives microseconds: 80 cycles at 16 MHz are 5 us.
    Row cyc = row(g, "capture path, board cycles", cycles(double(cap.insns.cycles)));
    cyc.detail = fmt::format("{:.2f} us, exception entry and return included; estimated 72-84 by hand",
                             double(cap.insns.cycles) * 1e6 / double(clock_hz));
    t.add(cyc);

    progress("highest edge rate (exact mode)");
    const EdgeRate rate = find_max_edge_rate(in.firmware, in.edges,
                                             [&](uint64_t p) { progress(fmt::format("  edge period {} cycles", p)); });
    // A period of 0 means that not even the first candidate passed, and shows as 0 kHz to avoid
    // dividing by it. Otherwise clock over period over 1000 gives kHz: 100 cycles at 16 MHz make
    // 160 kHz.
    Row r = row(g, "highest edge rate kept up with",
                {rate.min_period ? double(rate.clock_hz) / double(rate.min_period) / 1000 : 0, "kHz"});
    r.detail = rate.min_period ? fmt::format("an edge every {} cycles at {:.0f} MHz, {} edges a run", rate.min_period,
                                             double(rate.clock_hz) / 1e6, rate.edges)
                               : fmt::format("no period passed, {} edges a run", rate.edges);
    // Names the period that ended the search and what went wrong there. The tail-chain figures
    // explain how edges can come closer together than one full entry, handler and return would
    // allow.
    r.note = fmt::format(
        "{} cycles failed: {}; an edge pending when the handler returns is tail-chained "
        "({} cycles instead of return {} + entry {})",
        rate.failed_period, rate.failure, sim::cycles::kTailChainTotal, sim::cycles::kExceptionReturnTotal,
        sim::cycles::kExceptionEntry);
    t.add(r);
}

void pass_rows(Table& t, const ReportPass& pass, uint64_t clock_hz) {
    const std::string g = "Report loop (one pass: poll, clock query, division, report; UART never full)";
    Row total = row(g, "whole report pass, board cycles", cycles(double(pass.insns.cycles)));
    total.detail = fmt::format("{:.1f} us, {} insns ({} own + {} ROM); estimated 2,113-2,745 by hand",
                               double(pass.insns.cycles) * 1e6 / double(clock_hz), pass.insns.total(), pass.insns.own,
                               pass.insns.rom);
    t.add(total);
    // The divisor is at least 1, so a pass that printed nothing still gives a finite figure.
    Row per_char = row(g, "whole report pass, cycles per character",
                       cycles(double(pass.insns.cycles) / double(std::max<size_t>(pass.text.size(), 1))));
    // Drops the last character and writes a visible \r in its place, because a real carriage
    // return would move the cursor back and spoil the printed row.
    per_char.detail = fmt::format("over the {} characters of \"{}\"", pass.text.size(),
                                  pass.text.substr(0, pass.text.size() - 1) + "\\r");
    t.add(per_char);
}

// Joins the routines in the order run_formatter sorted them, shallowest first, so the text reads
// like a call chain, such as "A 16 B > B 40 B". Each depth is measured from the entry stack
// pointer, so the last one already includes those before it and they must not be added up.
std::string depth_chain(const FormatRun& run) {
    std::string out;
    for (const auto& d : run.depths) {
        if (!out.empty()) out += " > ";
        out += fmt::format("{} {} B", d.routine, d.depth);
    }
    return out;
}

// Runs the same two formats through the firmware's formatter and the C library's, each call on a
// freshly booted board. run_formatter throws unless the UART got exactly the expected text, so
// both sides of a comparison did the same job.
void formatter_rows(Table& t, const Inputs& in, const ImageSizes& fw, const ImageSizes& cmp, const ImageSizes& base,
                    const Progress& progress) {
    const std::string g = "Report path (UARTprintf vs newlib-nano vsnprintf + the same character loop)";
    const std::string libc = "newlib-nano";
    // The expected text must stay below 96 characters: BenchPrintf cuts its output to 95, and cut
    // text would no longer match.
    const FormatCase report{"the report",
                            "Time between edges: %d milliseconds\r",
                            {uint32_t{1000}},
                            "Time between edges: 1000 milliseconds\r"};
    // Covers padding, zero fill, hex, a string and a character in one call. The -42 travels as the
    // word 0xFFFFFFD6 and must come back signed and padded to five places.
    const FormatCase hard{
        "the harder format",
        "%5d|%05d|%x|%s|%c",
        {static_cast<uint32_t>(-42), uint32_t{42}, uint32_t{0xBEEF}, std::string("edge"), uint32_t{'Z'}},
        "  -42|00042|beef|edge|Z"};
    for (const FormatCase* c : {&report, &hard}) {
        progress("formatting " + c->label + " (exact mode, UART never full)");
        const FormatRun ours = run_formatter(in.firmware, "UARTprintf", *c);
        const FormatRun theirs = run_formatter(in.compare, "BenchPrintf", *c);
        const std::string what = c == &report ? "report (1000 ms)" : "\"" + c->format + "\"";

        // The hand-off counts every ROM instruction and those of UARTwrite. What is left is the
        // image's own code outside UARTwrite, which is the formatting, and the subtraction cannot
        // go below zero.
        const double ours_fmt = double(ours.insns.total() - ours.handoff.total());
        const double theirs_fmt = double(theirs.insns.total() - theirs.handoff.total());
        Row total = compared(g, what + ": instructions", insns(ours.insns.total()), insns(theirs.insns.total()), libc);
        total.detail = fmt::format("{} own + {} ROM vs {} own + {} ROM", ours.insns.own, ours.insns.rom,
                                   theirs.insns.own, theirs.insns.rom);
        // Only the everyday report carries the ratio target; the harder format is shown for
        // comparison.
        if (c == &report) {
            total.target = ratio_at_most(0.5);
            // Both sides pay the same hand-off, which pulls the overall ratio towards 1. With a
            // hand-off of 1,000, totals of 1,500 and 2,500 give 0.6, while formatting alone is 500
            // against 1,500, or 0.33.
            if (!total.met())
                total.note = fmt::format(
                    "{} vs {} of them are the same {}-character UART hand-off; "
                    "formatting alone is {:.2f}x",
                    grouped(double(ours.handoff.total())), grouped(double(theirs.handoff.total())), ours.text.size(),
                    ours_fmt / theirs_fmt);
        }
        t.add(total);
        Row alone = compared(g, what + ": formatting alone", insns(ours_fmt), insns(theirs_fmt), libc);
        alone.detail = "everything but the character hand-off";
        t.add(alone);
        Row handoff = compared(g, what + ": character hand-off", insns(ours.handoff.total()),
                               insns(theirs.handoff.total()), libc);
        handoff.detail = fmt::format("{} chars, UARTwrite + ROM", ours.text.size());
        t.add(handoff);
        Row call = compared(g, what + ": board cycles", cycles(double(ours.insns.cycles)),
                            cycles(double(theirs.insns.cycles)), libc);
        call.detail = fmt::format("the whole call, UART never full; {:.2f} cycles an instruction",
                                  double(ours.insns.cycles) / double(ours.insns.total()));
        t.add(call);
        // Our length serves for both sides because both texts equal the same expected string: 38
        // characters for the report, 23 for the harder format.
        const double chars = double(std::max<size_t>(ours.text.size(), 1));
        Row per_char = compared(g, what + ": cycles per character written", cycles(double(ours.insns.cycles) / chars),
                                cycles(double(theirs.insns.cycles) / chars), libc);
        per_char.detail = fmt::format("the whole call over its {} characters", ours.text.size());
        t.add(per_char);
        Row per_handoff =
            compared(g, what + ": hand-off cycles per character", cycles(double(ours.handoff.cycles) / chars),
                     cycles(double(theirs.handoff.cycles) / chars), libc);
        per_handoff.detail = "UARTwrite + ROM character output alone, per character";
        t.add(per_handoff);

        // The limit is in bytes and applies to our side only; the library's figure stands beside
        // it for scale.
        Row stack = compared(g, what + ": formatter stack", bytes(ours.stack_bytes), bytes(theirs.stack_bytes), libc);
        stack.target = at_most(64, "B");
        if (!stack.met()) stack.note = "nested frames reach " + depth_chain(ours);
        t.add(stack);
    }

    // function() throws when a symbol is absent, so all three routines must stay separate
    // functions in the firmware. If one were inlined away, the benchmark would stop here.
    const double ours_code = fw.function("UARTwrite") + fw.function("UARTvprintf") + fw.function("UARTprintf");
    // The two images differ only in the formatter, so their difference is what it brings in.
    // Converting to double first keeps the subtraction signed.
    const double theirs_code = double(cmp.flash_total) - double(base.flash_total);
    Row code = compared(g, "formatter code", bytes(ours_code), bytes(theirs_code), libc);
    code.detail =
        "ours: UARTwrite + UARTvprintf + UARTprintf symbol sizes; newlib-nano: flash of the comparison "
        "image minus the same image without the vsnprintf path (libc objects, wrapper, UARTwrite)";
    code.target = at_most(560, "B");
    if (!code.met()) code.note = "the three routines' symbol sizes add up to more";
    t.add(code);
}

void stack_rows(Table& t, const Inputs& in, const Progress& progress) {
    progress("worst stack depth (a capture at every instruction of a report, exact mode)");
    const StackDepth sd = measure_worst_stack(in.firmware);
    const std::string g = fmt::format("Stack (one {} B main stack)", sd.stack_bytes);
    Row worst = row(g, "worst depth, thread + capture", bytes(sd.worst_bytes));
    // The percentage is of the whole stack: 128 B of 512 B is 25 %.
    worst.detail = fmt::format("{:.0f} % of {} B, taken before {}", 100.0 * sd.worst_bytes / sd.stack_bytes,
                               sd.stack_bytes, sd.worst_at);
    worst.target = at_most(160, "B");
    // Splits the worst depth into its three layers. The handler's share is what remains after the
    // thread and the exception frame: 140 B with 70 B of thread and a 32 B frame leaves 38 B.
    if (!worst.met())
        worst.note = fmt::format("thread {} B deep there + {} B exception frame + {} B handler", sd.thread_at_worst,
                                 sd.frame_bytes, sd.worst_bytes - sd.thread_at_worst - sd.frame_bytes);
    t.add(worst);
    // The deepest point of the thread by itself need not be where the worst total was found, so it
    // has its own place name.
    Row thread = row(g, "thread mode alone, deepest", bytes(sd.thread_bytes));
    thread.detail = fmt::format("at {}", sd.thread_deepest_at);
    t.add(thread);
    Row sweep = row(g, "report instructions swept", insns(sd.report_insns));
    sweep.detail = fmt::format("{} captures injected", sd.injected);
    t.add(sweep);
}

// Times the whole simulator first, then the bare emulator on parts of the same work, so a missed
// speed target can be traced to the emulator or to the board around it. The store timing runs
// first because the note on the warp row uses it.
void speed_rows(Table& t, const Inputs& in, const Progress& progress) {
    const std::string g = "Simulator speed (1 kHz square wave on PF0)";
    // The host is shared: the least disturbed of a few runs is the one that shows the board's speed.
    auto best_of = [&](bool warp_on, double min_board) {
        SimSpeed best;
        for (unsigned i = 0; i < kSpeedRuns; ++i) {
            progress(
                fmt::format("simulator speed, idle warp {}, run {} of {}", warp_on ? "on" : "off", i + 1, kSpeedRuns));
            const SimSpeed s = measure_sim_speed(in.firmware, warp_on, in.speed_wall_seconds, min_board);
            // Keeps the whole record of the fastest run, so its characters, edges and wall time
            // belong together when the note divides one by another.
            if (s.ratio() > best.ratio()) best = s;
        }
        return best;
    };
    progress("a store into RAM, the emulator alone");
    const EmulatorStores st = measure_emulator_stores(in.firmware, in.speed_wall_seconds / 4);
    // Each run must cover a least amount of board time as well as host time. The bound is 1 s with
    // idle warp and 0.05 s without, where board time passes more slowly.
    const SimSpeed warp = best_of(true, 1.0);
    const SimSpeed plain = best_of(false, 0.05);

    Row w = row(g, "board s per wall s, idle warp on", {warp.ratio(), "x"});
    w.detail = fmt::format("{:.1f} board s in {:.2f} s, best of {}", warp.board_seconds, warp.wall_seconds, kSpeedRuns);
    w.target = at_least(150, "x");
    if (!w.met()) {
        // Each counted edge stands for two pin changes, so it is doubled to give the events the
        // board had to serve. Wall time over events is then an average cost, with everything else
        // in the run spread over them.
        const double events = double(warp.chars + 2 * warp.edges);
        w.note = fmt::format(
            "the UART never idles at 1 kHz: {} characters + {} edges to serve a board s "
            "(~{:.1f} us of host time each)",
            grouped(warp.chars / warp.board_seconds), grouped(2 * warp.edges / warp.board_seconds),
            warp.wall_seconds / events * 1e6);
        // A speed of 150 x leaves 1000 / 150 = 6.7 ms of host time for a board second. Stores per
        // board second times nanoseconds per store, over 1e6, gives milliseconds: 100,000 stores
        // at 20 ns take 2 ms of that.
        w.note += fmt::format(
            "; 150 x leaves {:.1f} ms of host time a board s, and the emulator's own write path for the "
            "firmware's stores into RAM takes {:.1f} ms of it (row below)",
            1e3 / 150, st.stores_per_board_second * st.store_ns() / 1e6);
    }
    t.add(w);
    Row p = row(g, "board s per wall s, idle warp off", {plain.ratio(), "x"});
    p.detail =
        fmt::format("{:.2f} board s in {:.2f} s, best of {}", plain.board_seconds, plain.wall_seconds, kSpeedRuns);
    t.add(p);
    Row tr = row(g, "translations a board s, idle warp on", {warp.translations_per_board_second(), ""});
    // The instruction count is tested first, so a run without any gives 0.0 rather than a division
    // by zero.
    tr.detail = fmt::format("{} blocks translated in {:.1f} board s; {:.1f} per million instructions run",
                            grouped(double(warp.translations)), warp.board_seconds,
                            warp.instructions ? 1e6 * double(warp.translations) / double(warp.instructions) : 0.0);
    t.add(tr);
    Row m = row(g, "CPU loop, normal mode, warp off", {plain.mips(), "M insns/s"});
    m.detail = fmt::format("{} insns", grouped(double(plain.instructions)));
    t.add(m);
    progress("tight idle loop, warp off, against the emulator alone");
    // Compares two instruction rates on loops of the same shape, one on the board with its hooks
    // and one on the emulator without. The quotient is the share of the emulator's speed that the
    // board keeps.
    const IdleLoopSpeed idle = measure_idle_loop(in.firmware, in.speed_wall_seconds);
    Row l = row(g, "tight idle loop, warp off, vs emulator alone", {idle.ratio(), "x"});
    l.target = at_least(0.5, "x");
    l.detail = fmt::format(
        "{:.0f} M insns/s on the board (the report loop polling, no input), {:.0f} M insns/s for "
        "the emulator alone on a loop of the same shape with no hooks",
        idle.board_mips, idle.raw_mips);
    if (!l.met())
        l.note =
            "each pass of a loop calls the board's block hook (board time, events due), which the emulator "
            "alone runs without; its translated code chains from block to block";
    t.add(l);
    Row sr = row(g, "emulator alone: a store into RAM", {st.store_ns(), "ns"});
    sr.detail = fmt::format(
        "a pass of ldrb/subs/bne {:.1f} ns, of strb/subs/bne {:.1f} ns; the firmware stores {} times a board s "
        "at 1 kHz: {:.1f} ms of host time a board s before anything else runs",
        st.load_pass_ns, st.store_pass_ns, grouped(st.stores_per_board_second),
        st.stores_per_board_second * st.store_ns() / 1e6);
    t.add(sr);
    progress("the emulator floor under the 1 kHz run");
    // Gives the least host time the 1 kHz run could take if the board's own work were free. No
    // target is set, since this row is a yardstick for the speed rows above.
    const EmulatorFloor fl = measure_emulator_floor(in.firmware, in.speed_wall_seconds / 4);
    Row f = row(g, "emulator floor: the 1 kHz stream on the emulator alone", {fl.ratio(), "x"});
    f.detail = fmt::format(
        "{} blocks ({:.1f} bytes each), {} register accesses and {} runs a board s, at {:.1f} ns a block with "
        "an empty block hook, {:.0f} ns an access an empty MMIO callback answers, {:.2f} us a start: {:.1f} ms of "
        "host time a board s before the board does anything (150 x leaves {:.1f} ms)",
        grouped(fl.blocks_per_board_second), fl.bytes_per_block, grouped(fl.accesses_per_board_second),
        grouped(fl.runs_per_board_second), fl.block_ns, fl.access_ns, fl.run_ns / 1e3,
        fl.host_seconds_per_board_second() * 1e3, 1e3 / 150);
    t.add(f);
}

void busy_rows(Table& t, const Inputs& in, const Progress& progress) {
    const std::string g = "Busy image (a preemptive scheduler of our own) beside QEMU -icount";
    progress("the busy image on the board, then on QEMU");
    const BusyRun r = measure_busy_image(in.busy, kSpeedRuns);
    // The target limits host time, so smaller is better: 3 s against 9 s is 0.33 and passes. The
    // detail states the inverse, 3.0x the speed of QEMU, and 0.5 is met from 2.0x upwards.
    Row s = compared(g, "host time from reset to the end of its work", {r.board_wall, "s"}, {r.qemu_wall, "s"},
                     "QEMU -icount shift=0");
    // Board seconds over wall seconds tell how the run compares with real hardware: 6 board
    // seconds in 3 s are 2.00x real time.
    s.detail = fmt::format(
        "board {:.1f}x the speed of QEMU, best of {} each; {} instructions, {} cycles ({:.2f} board s: {:.2f}x real "
        "time), "
        "{} ticks, {} task switches",
        r.ratio(), kSpeedRuns, grouped(double(r.instructions)), grouped(double(r.cycles)), r.board_seconds,
        r.board_seconds / r.board_wall, r.ticks, r.switches);
    s.target = ratio_at_most(0.5);
    if (!s.met())
        s.note =
            "the board's hook runs at every block the core enters (board time, events due, the cycle "
            "model's costs), where QEMU's translated code chains from block to block; each exception is "
            "entered and left through the emulator's register calls";
    t.add(s);
    Row tr = row(g, "translations a board s", {double(r.translations) / r.board_seconds, ""});
    tr.detail = fmt::format("{} blocks translated; {:.0f} per million instructions run",
                            grouped(double(r.translations)), 1e6 * double(r.translations) / double(r.instructions));
    t.add(tr);
    // The yes or no becomes 1 or 0, so that an ordinary "at least 1" target can judge it like the
    // other rows.
    Row same = row(g, "the tasks' results equal on the board and on QEMU", {r.same_results ? 1.0 : 0.0, ""});
    same.target = at_least(1, "");
    same.detail = fmt::format("{} result words", r.board_log.size());
    if (!same.met()) {
        std::string b, q;
        // Both logs are printed in full as eight-digit hex words, so the first differing result
        // can be found by position.
        for (uint32_t w : r.board_log) b += fmt::format(" {:08x}", w);
        for (uint32_t w : r.qemu_log) q += fmt::format(" {:08x}", w);
        same.note = fmt::format("board:{}; QEMU:{}", b, q);
    }
    t.add(same);
}

void memory_rows(Table& t, const Inputs& in, const Progress& progress) {
    // Whole runs of the tool as a user starts them, side by side (memory does not depend on the
    // cores' load): the emulator's translations are the board's one memory that grows with use.
    const std::string g = "Memory (brindle-sim, peak resident set)";
    auto args = [](const std::string& freq, double seconds) {
        return std::vector<std::string>{"--freq", freq, "--duration", fmt::format("{}s", seconds), "--serial", "null"};
    };
    progress(fmt::format("memory: 1 kHz for 60 s and {:.0f} s, 100 kHz for 60 s (brindle-sim, at once)",
                         in.long_run_seconds));
    // run_tools returns results in the order of the lists given, which the indexes below rely on:
    // 0 is the short 1 kHz run, 1 the long one and 2 the 100 kHz run.
    const std::vector<ToolRun> r =
        run_tools(in.sim, {args("1kHz", 60), args("1kHz", in.long_run_seconds), args("100kHz", 60)});
    // A failed run does not throw; its row shows the exit status instead, 128 + N after signal N.
    auto ended = [](const ToolRun& run) {
        return run.exit_status == 0 ? fmt::format("{:.1f} s of wall time", run.wall_seconds)
                                    : fmt::format("exit status {} after {:.1f} s", run.exit_status, run.wall_seconds);
    };
    Row s = row(g, "1 kHz, 60 s of board time", {r[0].max_rss_mb, "MiB"});
    s.detail = ended(r[0]);
    t.add(s);
    // Sets the long run against the short one at the same frequency, so memory that grows with
    // board time shows as a ratio above 1. The limit allows 10 %: after 40 MiB at 60 s, the long
    // run may reach 44 MiB.
    Row l = compared(g, fmt::format("1 kHz, {:.0f} s of board time", in.long_run_seconds), {r[1].max_rss_mb, "MiB"},
                     {r[0].max_rss_mb, "MiB"}, "the 60 s run");
    l.target = ratio_at_most(1.10);
    l.detail = ended(r[1]);
    if (!l.met()) l.note = "memory grows with board time";
    t.add(l);
    Row f = row(g, "100 kHz, 60 s of board time", {r[2].max_rss_mb, "MiB"});
    // A 100 kHz input gives the board far more edges in the same 60 s, so this run has a fixed
    // ceiling of its own.
    f.target = at_most(100, "MiB");
    f.detail = ended(r[2]);
    if (!f.met()) f.note = r[2].exit_status ? "the run did not end normally" : "memory beyond the bound";
    t.add(f);
}

}  // namespace

// Runs the groups one after another, so that timed parts do not compete for the host's cores. An
// exception from any group passes through to the caller and no partial table is returned.
Table measure_all(const Inputs& in, const Progress& progress) {
    Table t;
    // Leaves before any ELF file is read, so this mode does not need the firmware or the
    // comparison images.
    if (in.busy_only) {
        busy_rows(t, in, progress);
        return t;
    }
    progress("sizes from the ELF images");
    // All three images are read before the long measurements, so an unreadable file ends the
    // benchmark early.
    const ImageSizes fw = read_image_sizes(in.firmware);
    const ImageSizes cmp = read_image_sizes(in.compare);
    const ImageSizes base = read_image_sizes(in.baseline);
    size_rows(t, fw);
    progress("the report loop's whole pass (exact mode)");
    const ReportPass pass = measure_report_pass(in.firmware);
    // Boots a board just to read its clock after bring-up, when the firmware has set it; the
    // temporary board is gone at the end of the statement. The same value turns cycles into
    // microseconds in the rows that follow.
    const uint64_t clock_hz = boot_firmware(in.firmware)->system_clock_hz();
    model_rows(t, clock_hz);
    capture_rows(t, in, clock_hz, progress);
    pass_rows(t, pass, clock_hz);
    formatter_rows(t, in, fw, cmp, base, progress);
    stack_rows(t, in, progress);
    speed_rows(t, in, progress);
    busy_rows(t, in, progress);
    memory_rows(t, in, progress);
    return t;
}

}  // namespace brindle::bench
