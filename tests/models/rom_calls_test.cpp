// The ROM services' actions alone, on a context that records every register access instead of a
// board: which registers a service reads and in what order it writes them, which the board's
// registers cannot show afterwards (a write-one-to-clear register reads back 0 whether or not the
// service read-modified it; a divisor written while the UART still ran looks the same later).
#include <map>

#include "sim/periph/presence.h"
#include "sim/periph/rom.h"
#include "sim/periph/sysctl.h"
#include "tests/models/fixture.h"

namespace brindle::model_test {
namespace {

struct Access {
    uint32_t addr;
    bool write;
    uint32_t value;
    bool operator==(const Access&) const = default;
};

class RecordingRom final : public sim::RomContext {
public:
    std::map<uint32_t, uint32_t> regs;
    std::vector<Access> accesses;
    unsigned looks = 0;

    uint32_t call(const std::string& name, std::vector<uint32_t> args) {
        args.resize(sim::kMaxServiceArgs);
        for (const auto& s : rom_.services())
            if (name == s.name) return s.act(*this, args.data());
        ADD_FAILURE() << "no service " << name;
        return 0;
    }

    uint32_t read(uint32_t addr) override {
        accesses.push_back({addr, false, regs[addr]});
        return regs[addr];
    }
    void write(uint32_t addr, uint32_t value) override {
        accesses.push_back({addr, true, value});
        regs[addr] = value;
    }
    sim::SysCtl& system_control() override { return sysctl_; }
    void look_at_interrupts() override { ++looks; }

private:
    sim::Rom rom_;
    sim::Presence presence_;
    sim::SysCtl sysctl_{presence_};
};

constexpr uint32_t kNvicIser1 = 0xE000E104;
constexpr uint32_t kTimerIcr = 0x024;
constexpr uint32_t kUartIbrd = 0x024, kUartFbrd = 0x028, kUartLcrh = 0x02C, kUartCtl = 0x030;

TEST(RomCalls, WriteOnlyRegistersAreWrittenWithoutBeingRead) {
    // ICR clears the interrupts whose bits are written and NVIC's set-enable registers enable the
    // lines written: a read-modify-write would clear or enable what another bit stood for.
    const struct {
        const char* service;
        std::vector<uint32_t> args;
        std::vector<Access> expected;
    } cases[] = {
        {"RomTimerClearInterrupt", {kTimer0, 0x4}, {{kTimer0 + kTimerIcr, true, 0x4}}},
        {"RomIntEnableLine", {16 + 37}, {{kNvicIser1, true, 1u << 5}}},
        {"RomIntEnableLine", {15}, {}},  // an exception that is no interrupt line
    };
    for (const auto& c : cases) {
        RecordingRom rom;
        rom.regs[kTimer0 + kTimerIcr] = 0xFFFFFFFF;
        rom.call(c.service, c.args);
        EXPECT_EQ(rom.accesses, c.expected) << c.service;
    }
}

TEST(RomCalls, TheUartIsStoppedBeforeItsDivisorAndFrameChange) {
    RecordingRom rom;
    rom.regs[kUart2 + kUartCtl] = 0x301;  // running, transmit and receive enabled
    rom.call("RomUartSetBaudAndFormat", {kUart2, 8'000'000, 19'200, 0x76});
    // 8 MHz / (16 x 19200) = 26.04: 26 and 3/64.
    const std::vector<Access> expected = {{kUart2 + kUartCtl, false, 0x301},
                                          {kUart2 + kUartCtl, true, 0x300},
                                          {kUart2 + kUartIbrd, true, 26},
                                          {kUart2 + kUartFbrd, true, 3},
                                          {kUart2 + kUartLcrh, true, 0x76}};
    EXPECT_EQ(rom.accesses, expected);
}

TEST(RomCalls, OpeningTheInterruptMaskAsksTheBoardToLookAtInterrupts) {
    RecordingRom rom;
    rom.call("RomIntEnableGlobal", {});
    EXPECT_EQ(rom.looks, 1u);
    EXPECT_TRUE(rom.accesses.empty()) << "the slot's own instruction opens the mask";
}

}  // namespace
}  // namespace brindle::model_test
