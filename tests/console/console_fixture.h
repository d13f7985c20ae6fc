#pragma once
// The console suites' board: the real image, started up to the first instruction of main (so the
// runtime has laid out RAM as the image expects) and stopped there; routines are then called one by
// one. Helpers place texts in free RAM, read what reached the ROM's character output, record the
// formatter's calls to the raw writer, and call a routine without restoring the core afterwards so
// its effect on the callee-saved registers can be seen.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/board/fixture.h"
#include "tests/common/visible.h"

namespace brindle::test {

inline constexpr uint32_t kUart0Base = 0x4000C000;
inline constexpr uint32_t kRamEnd = sim::map::kRamBase + sim::map::kRamSize;  // first address past RAM

// Texts handed to the image, laid out one after another in RAM well above its variables.
class RamTexts {
public:
    static constexpr uint32_t kBase = 0x20001000;
    explicit RamTexts(sim::Board& b) : b_(b) {}
    // Writes s and a terminating NUL; returns the address of s.
    uint32_t put(std::string_view s) {
        const uint32_t at = next_;
        b_.write_bytes(at, s.data(), s.size());
        b_.write8(at + static_cast<uint32_t>(s.size()), 0);
        next_ = (at + static_cast<uint32_t>(s.size()) + 1 + 3) & ~3u;
        return at;
    }
    void clear() { next_ = kBase; }

private:
    sim::Board& b_;
    uint32_t next_ = kBase;
};

// One call to the raw writer: the pointer it was given and the bytes it was handed (its length
// argument of them, read at the moment of the call, since a number's buffer is reused afterwards).
struct RawWrite {
    uint32_t ptr = 0;
    std::string bytes;
};

// Every call made to the raw writer while this lives.
class WriteRecorder {
public:
    explicit WriteRecorder(sim::Board& b) : b_(b) {
        const uint32_t at = b.image().address_of("UARTwrite");
        hook_ = b.add_code_hook(at, at, [this](uint32_t, uint32_t) { record(); });
    }
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;

    // The texts of the calls that handed over at least one character. Whether an empty literal run
    // costs a call of length 0 changes nothing on the line, so those are left out.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& w : calls_)
            if (!w.bytes.empty()) out.push_back(w.bytes);
        return out;
    }
    const std::vector<RawWrite>& calls() const { return calls_; }
    void clear() { calls_.clear(); }

private:
    void record() {
        RawWrite w{b_.reg(UC_ARM_REG_R0), {}};
        const uint32_t len = b_.reg(UC_ARM_REG_R1);
        w.bytes.resize(len < 4096 ? len : 4096);
        if (!w.bytes.empty()) b_.debug_read(w.ptr, w.bytes.data(), w.bytes.size());
        calls_.push_back(std::move(w));
    }
    sim::Board& b_;
    sim::Core::Hook hook_;
    std::vector<RawWrite> calls_;
};

// Data reads (not instruction fetches) the image makes while this lives.
class ReadRecorder {
public:
    explicit ReadRecorder(sim::Board& b, uint32_t from = 0, uint32_t to = 0xFFFFFFFF)
        : probe_(b.add_probe(sim::Probes::Access::Read, from, to, [this](uint32_t a, unsigned w, uint32_t) {
              for (unsigned k = 0; k < w; ++k) reads_.push_back(a + k);
          })) {}
    ReadRecorder(const ReadRecorder&) = delete;
    ReadRecorder& operator=(const ReadRecorder&) = delete;
    bool touched(uint32_t from, uint32_t to) const {
        for (uint32_t a : reads_)
            if (a >= from && a < to) return true;
        return false;
    }

private:
    std::vector<uint32_t> reads_;  // before the probe that fills it
    sim::Probes::Probe probe_;
};

// What a routine left in the core when it returned.
struct Returned {
    uint32_t r0 = 0;
    uint32_t sp = 0;  // as it was at the call; checked on return
    std::array<uint32_t, 8> r4_r11{};
    int64_t changed_above_sp = -1;  // first RAM address at or above the call's sp that changed, or -1
};

class ConsoleTest : public BoardTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(b().run_to("main", 200000)) << "the start-up runtime did not reach main";
        b().clear_logs();
    }

    // Binds the console the way the application does: port 0, 115200 baud, 16 MHz UART clock.
    void bind(uint32_t baud = 115200) {
        b().call("UARTStdioConfig", {0, baud, 16000000});
        ASSERT_EQ(b().read32(sym("g_ui32Base")), kUart0Base);
        b().clear_logs();
    }

    // The characters handed to the ROM's character output since the logs were cleared, each of
    // which must have gone to the UART at base.
    std::string rom_chars(uint32_t base = kUart0Base) const {
        std::string s;
        for (const auto& c : board->rom_log()) {
            if (c.name != "RomUartWriteChar") continue;
            EXPECT_EQ(c.args.at(0), base) << "character 0x" << std::hex << c.args.at(1) << " sent to another base";
            EXPECT_LE(c.args.at(1), 0xFFu) << "the character word carries more than 8 bits";
            s.push_back(static_cast<char>(c.args.at(1)));
        }
        return s;
    }

    // Calls a routine like Board::call, but first loads r4-r11 with marker values and reads the
    // registers as the routine returned them, so a routine that damaged its own saved registers (or
    // returned with the stack pointer moved) shows it; it also notes any change to the RAM above the
    // stack pointer. The core's pc, sp and lr are put back afterwards.
    Returned call_marked(std::string_view symbol, const std::vector<uint32_t>& args) {
        Returned out;
        const uint32_t pc = b().pc(), sp0 = b().reg(UC_ARM_REG_SP), lr = b().reg(UC_ARM_REG_LR);
        uint32_t sp = sp0 & ~7u;
        if (args.size() > 4) {
            const auto extra = static_cast<uint32_t>(args.size() - 4);
            sp = (sp - 4 * extra) & ~7u;
            for (uint32_t i = 0; i < extra; ++i) b().write32(sp + 4 * i, args[4 + i]);
        }
        for (size_t i = 0; i < 4 && i < args.size(); ++i) b().set_reg(UC_ARM_REG_R0 + static_cast<int>(i), args[i]);
        for (int r = 0; r < 8; ++r) b().set_reg(UC_ARM_REG_R4 + r, marker(r));
        b().set_reg(UC_ARM_REG_SP, sp);
        // Everything from the call's stack pointer up belongs to the caller: its frame, the values
        // passed on the stack, the texts, the variables.
        const std::vector<uint8_t> before = ram(sp, kRamEnd);
        b().set_reg(UC_ARM_REG_LR, sim::Rom::kCallReturn | 1u);
        b().set_reg(UC_ARM_REG_PC, sym(symbol) | 1u);
        const sim::StopReason why = b().run_for(50'000'000);
        EXPECT_EQ(why, sim::StopReason::CallReturned)
            << symbol << " did not return; core at " << b().image().describe(b().pc()) << ", "
            << sim::to_string(b().parked());
        out.r0 = b().reg(UC_ARM_REG_R0);
        out.sp = b().reg(UC_ARM_REG_SP);
        for (int r = 0; r < 8; ++r) out.r4_r11[static_cast<size_t>(r)] = b().reg(UC_ARM_REG_R4 + r);
        EXPECT_EQ(out.sp, sp) << symbol << " returned with the stack pointer moved";
        const std::vector<uint8_t> after = ram(sp, kRamEnd);
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i] != after[i]) {
                out.changed_above_sp = sp + static_cast<int64_t>(i);
                break;
            }
        b().set_reg(UC_ARM_REG_SP, sp0);
        b().set_reg(UC_ARM_REG_LR, lr);
        b().set_reg(UC_ARM_REG_PC, pc | 1u);
        return out;
    }
    static constexpr uint32_t marker(int r) { return 0xC0DE0000u | (0x44u + static_cast<uint32_t>(r)); }
    static std::array<uint32_t, 8> markers() {
        std::array<uint32_t, 8> m{};
        for (int r = 0; r < 8; ++r) m[static_cast<size_t>(r)] = marker(r);
        return m;
    }

    std::vector<uint8_t> ram(uint32_t from, uint32_t to) const {
        std::vector<uint8_t> bytes(to - from);
        board->debug_read(from, bytes.data(), bytes.size());
        return bytes;
    }
};

// Register values as they read in a debugger.
inline std::string hex_words(const std::array<uint32_t, 8>& w) {
    std::string out;
    char buf[12];
    for (uint32_t v : w) {
        std::snprintf(buf, sizeof buf, "%08x ", v);
        out += buf;
    }
    return out;
}

}  // namespace brindle::test
