#include "bench/report_pass.h"

#include <fmt/format.h>
#include <stdexcept>

#include "bench/boot.h"
#include "tests/common/visible.h"

namespace brindle::bench {
using test::visible;

ReportPass measure_report_pass(const std::string& elf) {
    auto b = boot_firmware(elf);
    b->uart(0).set_fifo_depth(kDeepFifo);
    const uint64_t second = b->system_clock_hz();

    // The pass starts where the capture handler returns to: a point of the poll loop, which the
    // loop passes again once the report is out.
    unsigned returns = 0;
    bool resumed = false, done = false;
    uint32_t anchor = 0;
    uint64_t rom_before = 0;
    ReportPass out;
    InsnCounter* counter_ptr = nullptr;
    InsnCounter counter(*b, [&](uint32_t addr) {
        if (done) return;
        if (resumed) {
            resumed = false;
            anchor = addr;
            counter_ptr->start();
            rom_before = b->rom_log().size();
            return;
        }
        if (counter_ptr->counting() && addr == anchor && b->rom_log().size() > rom_before) {
            out.insns = counter_ptr->stop();
            done = true;
        }
    });
    counter_ptr = &counter;
    b->on_exception([&](uint64_t, unsigned exc, bool enter) {
        if (exc == kCaptureException && !enter && ++returns == 2) resumed = true;
    });
    // The first interval reaches back to the timer's start; the second is a whole second: 1000 ms.
    const uint64_t first = b->now() + 1000;
    for (uint64_t t : {first, first + second}) {
        b->schedule_pin_edge(t, true);
        b->schedule_pin_edge(t + 8, false);
    }
    const size_t log_from = b->rom_log().size();
    b->run_until(first + second + 100'000);
    b->on_exception({});
    if (!done) throw std::runtime_error(fmt::format("{}: the report loop never came back to its poll", elf));

    // The characters of the measured pass: those after the first report's.
    std::string all;
    for (size_t i = log_from; i < b->rom_log().size(); ++i) {
        const auto& call = b->rom_log()[i];
        if (call.name == "RomUartWriteChar" && call.args.size() == 2) all.push_back(static_cast<char>(call.args[1]));
    }
    const size_t cut = all.find('\r');
    out.text = cut == std::string::npos ? all : all.substr(cut + 1);
    const std::string want = "Time between edges: 1000 milliseconds\r";
    if (out.text != want)
        throw std::runtime_error(fmt::format("{}: the measured pass printed \"{}\", expected \"{}\"", elf,
                                             visible(out.text), visible(want)));
    return out;
}

}  // namespace brindle::bench
