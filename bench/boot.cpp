#include "bench/boot.h"

#include <fmt/format.h>
#include <stdexcept>

namespace brindle::bench {
namespace {

// Bring-up takes a few hundred instructions; this leaves room for a slower one.
constexpr uint64_t kBringUpCycles = 200'000;

void check_running(const sim::Board& b, const std::string& elf) {
    if (b.parked() != sim::Parked::No && b.parked() != sim::Parked::AfterMain)
        throw std::runtime_error(
            fmt::format("{}: the image stopped in {} during bring-up", elf, sim::to_string(b.parked())));
}

}  // namespace

std::unique_ptr<sim::Board> boot_console(const std::string& elf) {
    auto b = std::make_unique<sim::Board>(elf);
    const uint32_t base = b->image().address_of("g_ui32Base");
    for (uint64_t spent = 0; spent < kBringUpCycles && b->read32(base) == 0; spent += 1000) b->run_for(1000);
    check_running(*b, elf);
    if (b->read32(base) == 0) throw std::runtime_error(fmt::format("{}: the console was never bound", elf));
    // Let the binding routine return to its caller.
    b->run_for(2000);
    return b;
}

std::unique_ptr<sim::Board> boot_firmware(const std::string& elf) {
    auto b = std::make_unique<sim::Board>(elf);
    for (uint64_t spent = 0; spent < kBringUpCycles && !b->timer0().capturing_a(); spent += 1000) b->run_for(1000);
    check_running(*b, elf);
    if (!b->timer0().capturing_a())
        throw std::runtime_error(fmt::format("{}: bring-up never started the capture timer", elf));
    // Past the last bring-up call, into the report loop.
    b->run_for(2000);
    return b;
}

}  // namespace brindle::bench
