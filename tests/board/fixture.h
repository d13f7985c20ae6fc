#pragma once
// A freshly reset board holding the real firmware image, and helpers the board suites share.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/periph/memory_map.h"
#include "tests/common/elf_file.h"

namespace brindle::test {

// The main stack's top as the image's link placed it, read from the file's .stack section (not
// from the board, whose reading of the image the suites check).
inline uint32_t stack_top() {
    static const uint32_t top = image_stack(BRINDLE_ELF).top;
    return top;
}
inline constexpr uint64_t kHz = 16'000'000;

struct Access;

class BoardTest : public ::testing::Test {
protected:
    BoardTest() : board(std::make_unique<sim::Board>(BRINDLE_ELF)) {}
    sim::Board& b() { return *board; }
    uint32_t sym(std::string_view name) const { return board->image().address_of(name); }

    // Runs bring-up to the report loop: until the capture timer has been started and the core is
    // back in thread mode.
    void bring_up() {
        b().run_for(20000);
        ASSERT_TRUE(b().timer0().capturing_a()) << "bring-up did not start the capture timer";
        ASSERT_EQ(b().parked(), sim::Parked::No);
    }
    // Clocks a peripheral so a called routine can touch its registers.
    void clock(uint32_t cls, uint32_t inst) { b().sysctl().enable(sim::map::periph_id(cls, inst)); }

    // Register accesses made by instructions (not by ROM services) since the logs were cleared.
    std::vector<sim::MmioAccess> cpu_accesses() const {
        std::vector<sim::MmioAccess> out;
        for (const auto& a : board->mmio_log())
            if (!a.by_rom) out.push_back(a);
        return out;
    }
    // What a test compares of each access, each named by the board's register tables so that a
    // mismatch shows which registers were touched.
    std::vector<Access> strip(const std::vector<sim::MmioAccess>& log) const;
    std::string uart_text(unsigned n = 0) {
        std::string s;
        for (const auto& c : b().uart(n).sent()) s.push_back(static_cast<char>(c.value));
        return s;
    }

    std::unique_ptr<sim::Board> board;
};

// What a test expects of one register access: address, write or read, value. The register's
// name is shown, not compared: expected accesses give only the address.
struct Access {
    uint32_t addr;
    bool write;
    uint32_t value;
    std::string name = {};
    bool operator==(const Access& o) const { return addr == o.addr && write == o.write && value == o.value; }
};
inline std::vector<Access> BoardTest::strip(const std::vector<sim::MmioAccess>& log) const {
    std::vector<Access> out;
    for (const auto& a : log) out.push_back({a.addr, a.write, a.value, board->register_name(a.addr)});
    return out;
}
inline std::ostream& operator<<(std::ostream& os, const Access& a) {
    os << (a.write ? "write " : "read ");
    if (!a.name.empty()) os << a.name << " ";
    return os << "(0x" << std::hex << a.addr << ") = 0x" << a.value << std::dec;
}

}  // namespace brindle::test
