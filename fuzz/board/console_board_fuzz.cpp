// The real image's console on the virtual board, fuzzed against the model of the formatting rules.
// The first input byte picks what is called, as in the host build's fuzzer (the two share a corpus
// layout; the host's binding inputs, bits 1:0 = 3, are writes here):
//  - even: UARTprintf with a fuzz-chosen format and values (layout in format_case.h), the format and
//    the string values placed in RAM;
//  - odd: UARTwrite with a fuzz-chosen length (a word) over the remaining bytes placed in RAM; when
//    they hold no NUL the length is kept within them.
//
// Checked on every formatted print:
//  - the characters handed to the ROM's character output are the model's line, all sent to UART0;
//  - the texts handed to the raw writer are the model's, call by call (a filled number wider than the
//    16-character conversion buffer may arrive as the full buffer and then the rest);
//  - no byte of the texts area is read that lies past the NUL of the format or of a string value;
//  - the formatter returns, leaves r4-r11 and the stack pointer as they were, and writes no RAM at or
//    above the stack pointer of its call (its caller's frame, the values, the texts, the variables).
// and on every raw write: the count it returns, the characters sent, and that it read no byte past
// the length it was given nor past the NUL that ended it early.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "firmware/wiring.h"
#include "fuzz/board/booted_board.h"
#include "fuzz/support/format_case.h"
#include "fuzz/support/fuzz_support.h"
#include "sim/periph/memory_map.h"
#include "tests/console/format_model.h"

namespace {

using namespace brindle;
using namespace brindle::fuzz;
namespace model = brindle::test::model;

constexpr uint32_t kUart0Base = sim::map::kUart0Base;
constexpr uint32_t kTextsBase = 0x20001000;  // well above the image's variables and its stack
constexpr uint32_t kRamEnd = sim::map::kRamBase + sim::map::kRamSize;
constexpr uint32_t kGap = 16;              // between texts, never to be read
constexpr uint32_t kMaxStringField = 256;  // each space of a string field costs a raw write

struct RawWrite {
    uint32_t ptr;
    std::string bytes;
};

// A text placed in RAM: the bytes from first to nul (its NUL) may be read.
struct Placed {
    std::string name;
    uint32_t first, nul;
};

class Session {
public:
    Session() {
        sim::Board& b = bb_.board();
        const CallResult bound =
            bb_.call("UARTStdioConfig", {wiring::kConsolePort, wiring::kConsoleBaud, wiring::kConsoleClockHz},
                     10'000'000, "g_ui32Base");
        if (!bound.fault.empty()) fault("binding the console: " + bound.fault);
        if (b.read32(bb_.sym("g_ui32Base")) != kUart0Base) fault("binding port 0 did not select UART0");

        const uint32_t write_at = bb_.sym("UARTwrite");
        writes_hook_ = b.add_code_hook(write_at, write_at, [this](uint32_t, uint32_t) {
            sim::Board& bd = bb_.board();
            RawWrite w{bd.reg(UC_ARM_REG_R0), {}};
            const uint32_t len = bd.reg(UC_ARM_REG_R1);
            w.bytes.resize(len < 4096 ? len : 4096);
            try {
                if (!w.bytes.empty()) bd.debug_read(w.ptr, w.bytes.data(), w.bytes.size());
            } catch (const std::exception&) {
                w.bytes = "<unreadable>";
            }
            writes_.push_back(std::move(w));
        });
        reads_probe_ =
            b.add_probe(sim::Probes::Access::Read, kTextsBase, kRamEnd - 1, [this](uint32_t a, unsigned w, uint32_t) {
                for (unsigned k = 0; k < w; ++k) reads_.push_back(a + k);
            });
    }

    void print(const FormatCase& c) {
        const std::string expected_line = model::line(c.format, c.args);
        const std::vector<std::string> expected_writes = model::writes(c.format, c.args);

        placed_.clear();
        at_ = kTextsBase;
        auto place = [&](const std::string& name, const std::string& s) { return this->place(name, s, true); };
        std::vector<uint32_t> args;
        const auto fmt_at = place("the format", c.format);
        if (!fmt_at) return;  // does not fit in RAM
        args.push_back(*fmt_at);
        std::vector<uint32_t> string_at;
        for (size_t k = 0; k < c.strings.size(); ++k) {
            const auto s = place("string value " + std::to_string(k + 1), c.strings[k]);
            if (!s) return;
            string_at.push_back(*s);
        }
        for (size_t k = 0; k < kValueSlots; ++k) args.push_back(c.is_string[k] ? string_at[c.words[k]] : c.words[k]);

        start();
        // Each character waits for room in the UART at 115200 baud from a 16 MHz clock: about 1389
        // cycles a character, plus the formatting itself.
        const uint64_t budget = 2000ull * (expected_line.size() + 32) + 2'000'000;
        const CallResult r = bb_.call("UARTprintf", args, budget);
        const std::string what = describe(c);
        if (!r.fault.empty()) fault(what + "\n" + r.fault);

        check_reads(what);
        check_line(expected_line, what);

        std::vector<RawWrite> got;
        for (auto& w : writes_)
            if (!w.bytes.empty()) got.push_back(w);
        size_t i = 0, j = 0;
        while (i < got.size() && j < expected_writes.size()) {
            if (got[i].bytes == expected_writes[j]) {
                ++i, ++j;
            } else if (got[i].bytes.size() == 16 && expected_writes[j].size() > 16 && i + 1 < got.size() &&
                       got[i + 1].ptr == got[i].ptr && got[i].bytes + got[i + 1].bytes == expected_writes[j]) {
                i += 2, ++j;  // a wide number field, handed over as the full buffer and the rest
            } else {
                break;
            }
        }
        if (i != got.size() || j != expected_writes.size()) {
            std::string e, g;
            for (const auto& s : expected_writes) e += " \"" + visible(s) + "\"";
            for (const auto& w : got) g += " \"" + visible(w.bytes) + "\"";
            fault(what + "\nexpected the raw writes" + e + "\n          got raw writes" + g);
        }
    }

    void write(const uint8_t* data, size_t size) {
        Bytes in(data, size);
        uint32_t len = in.word();
        const auto rest = in.rest();
        const std::string bytes(reinterpret_cast<const char*>(rest.data()), rest.size());
        const size_t nul = bytes.find('\0');
        if (nul == std::string::npos) len = static_cast<uint32_t>(len % (bytes.size() + 1));
        const size_t taken = std::min<size_t>(len, nul == std::string::npos ? bytes.size() : nul);

        placed_.clear();
        at_ = kTextsBase;
        const auto buf = place("the buffer", bytes, false);
        if (!buf) return;
        // The writer may read the characters it takes, and the NUL if that is what stopped it.
        placed_.back().nul = placed_.back().first + static_cast<uint32_t>(taken) - (taken < len ? 0 : 1);
        if (taken == 0 && len == 0) placed_.clear();  // nothing may be read at all

        start();
        const std::string expected_line = model::on_line(bytes.substr(0, taken));
        const CallResult r = bb_.call("UARTwrite", {*buf, len}, 2000ull * (expected_line.size() + 32) + 1'000'000);
        const std::string what = "UARTwrite of \"" + visible(bytes) + "\" with length " + std::to_string(len);
        if (!r.fault.empty()) fault(what + "\n" + r.fault);
        if (r.r0 != taken) fault(what + "\nreturned " + std::to_string(r.r0) + ", expected " + std::to_string(taken));
        check_reads(what);
        check_line(expected_line, what);
    }

private:
    // Places a text (and, when nul, a NUL after it) at the next free place of the texts area, with a
    // gap of non-NUL bytes after it. Nothing when the area is full.
    std::optional<uint32_t> place(const std::string& name, const std::string& s, bool nul) {
        sim::Board& b = bb_.board();
        const uint32_t len = static_cast<uint32_t>(s.size());
        if (at_ + len + 1 + kGap > kRamEnd) return std::nullopt;
        b.write_bytes(at_, s.data(), len);
        if (nul) b.write8(at_ + len, 0);
        const std::vector<uint8_t> gap(kGap + 1, 0xA5);
        b.write_bytes(at_ + len + (nul ? 1 : 0), gap.data(), gap.size() - (nul ? 1 : 0));
        // Readable: the text and its NUL (for a buffer without one the caller narrows this).
        placed_.push_back({name, at_, at_ + len});
        const uint32_t where = at_;
        at_ = (at_ + len + 1 + kGap + 3) & ~3u;
        return where;
    }

    void start() {
        sim::Board& b = bb_.board();
        b.clear_logs();
        b.uart(0).clear_sent();
        writes_.clear();
        reads_.clear();
    }

    void check_reads(const std::string& what) const {
        for (uint32_t a : reads_) {
            bool ok = false;
            for (const auto& p : placed_) ok = ok || (a >= p.first && a <= p.nul);
            if (ok) continue;
            std::string where = "outside every text";
            for (const auto& p : placed_)
                if (a > p.nul && a <= p.nul + kGap + 1)
                    where = std::to_string(a - p.nul) + " bytes past the last byte it may read of " + p.name;
            fault(what + "\nread RAM at " + hex(a) + ", " + where);
        }
    }

    void check_line(const std::string& expected_line, const std::string& what) {
        std::string line;
        for (const auto& call : bb_.board().rom_log()) {
            if (call.name != "RomUartWriteChar") fault(what + "\ncalled " + call.name + " while writing");
            if (call.args.at(0) != kUart0Base || call.args.at(1) > 0xFF)
                fault(what + "\ncharacter word " + hex(call.args.at(1)) + " sent to base " + hex(call.args.at(0)));
            line.push_back(static_cast<char>(call.args.at(1)));
        }
        if (line != expected_line)
            fault(what + "\nexpected \"" + visible(expected_line) + "\"\n     got \"" + visible(line) + "\"");
    }

    BootedBoard bb_;
    std::vector<Placed> placed_;
    uint32_t at_ = kTextsBase;
    sim::Core::Hook writes_hook_;
    sim::Probes::Probe reads_probe_;
    std::vector<RawWrite> writes_;
    std::vector<uint32_t> reads_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Session session;
    if (size == 0) return 0;
    if (data[0] & 1) {
        session.write(data + 1, size - 1);
    } else if (const auto c = make_format_case(data + 1, size - 1, kMaxStringField)) {
        session.print(*c);
    }
    return 0;
}
