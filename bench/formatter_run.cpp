#include "bench/formatter_run.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <stdexcept>

#include "bench/boot.h"
#include "bench/routine_map.h"
#include "tests/common/visible.h"

namespace brindle::bench {
using test::visible;

FormatRun run_formatter(const std::string& elf, const std::string& routine, const FormatCase& c) {
    auto b = boot_console(elf);
    b->uart(0).set_fifo_depth(kDeepFifo);

    // The format and the string values go into free RAM, one after another, word-aligned.
    uint32_t at = kScratchRam;
    auto put = [&](const std::string& s) {
        const uint32_t addr = at;
        b->write_bytes(addr, s.data(), s.size());
        b->write8(addr + static_cast<uint32_t>(s.size()), 0);
        at = (addr + static_cast<uint32_t>(s.size()) + 1 + 3) & ~3u;
        return addr;
    };
    std::vector<uint32_t> words{put(c.format)};
    for (const auto& a : c.args)
        words.push_back(std::holds_alternative<uint32_t>(a) ? std::get<uint32_t>(a) : put(std::get<std::string>(a)));

    // The routine's entry stack pointer is read at its first instruction; after that, the deepest
    // stack pointer seen in each routine, and the instructions of the raw writer.
    const auto writer = b->image().find("UARTwrite");
    if (!writer) throw std::runtime_error(elf + ": the image has no UARTwrite");
    const uint32_t writer_begin = writer->value & ~1u, writer_end = writer_begin + writer->size;
    uint32_t entry_sp = 0;
    bool armed = false, measuring = false;
    const RoutineMap routines(b->image());
    std::map<uint32_t, uint32_t> deepest;  // routine start -> lowest stack pointer
    InsnCount handoff;
    // An instruction's cycles are those from its start to the next one's: the hand-off's are summed
    // one instruction late.
    bool last_in_handoff = false;
    uint64_t last_start = 0;
    InsnCounter counter(*b, [&](uint32_t addr) {
        if (armed) {
            entry_sp = b->reg(UC_ARM_REG_SP);
            armed = false;
        }
        if (!measuring) return;
        const uint64_t t = b->now();
        if (last_in_handoff) handoff.cycles += t - last_start;
        last_start = t;
        last_in_handoff = in_rom(addr) || (addr >= writer_begin && addr < writer_end);
        if (in_rom(addr)) {
            ++handoff.rom;
            return;
        }
        if (addr >= writer_begin && addr < writer_end) ++handoff.own;
        const uint32_t key = routines.start_of(addr);
        const uint32_t sp = b->reg(UC_ARM_REG_SP);
        auto [it, fresh] = deepest.emplace(key, sp);
        if (!fresh) it->second = std::min(it->second, sp);
    });
    b->clear_logs();
    b->track_stack(true);
    armed = measuring = true;
    counter.start();
    b->call(routine, words);
    FormatRun out;
    out.insns = counter.stop();
    measuring = false;
    out.handoff = handoff;
    for (const auto& [start, sp] : deepest)
        out.depths.push_back({routines.name_of_start(start), sp < entry_sp ? entry_sp - sp : 0});
    std::stable_sort(out.depths.begin(), out.depths.end(),
                     [](const RoutineDepth& x, const RoutineDepth& y) { return x.depth < y.depth; });
    const uint32_t low = b->stack_low_water();
    b->track_stack(false);
    out.stack_bytes = (low != 0xFFFFFFFF && low < entry_sp) ? entry_sp - low : 0;

    for (const auto& call : b->rom_log())
        if (call.name == "RomUartWriteChar" && call.args.size() == 2)
            out.text.push_back(static_cast<char>(call.args[1]));
    if (out.text != c.expected)
        throw std::runtime_error(fmt::format("{}: {} printed \"{}\" for {}, expected \"{}\"", elf, routine,
                                             visible(out.text), c.label, visible(c.expected)));
    return out;
}

}  // namespace brindle::bench
