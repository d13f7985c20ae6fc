// The console's own formatter and raw writer, compiled for the host under AddressSanitizer and
// UndefinedBehaviorSanitizer, fuzzed against the model of the formatting rules.
//
// Before the first input, with no UART bound yet, the console must send nothing at all.
//
// Then the first byte of each input picks what is called (bits 1:0):
//  - 0 or 2: UARTprintf with a fuzz-chosen format and values (layout in format_case.h). The format and
//    every string value sit in heap blocks of exactly their size, so a read past a NUL is caught;
//    the conversion buffer is on the formatter's stack, so a write outside it is caught. What reaches
//    the character output must equal the model's line.
//  - 1: UARTwrite with a fuzz-chosen length (a word) over the remaining bytes, which sit in a heap
//    block of exactly their size. When they hold no NUL the length is kept within them (past them
//    the writer would rightly read on); with a NUL any length is allowed, since the writer stops at
//    the NUL.
//  - 3: UARTStdioConfig with a fuzz-chosen port number, baud rate and clock (three words) and a
//    presence answer (the next byte's bit 0): the ROM calls must be those of the binding rules (none
//    for a port past 2, whose table rows do not exist: the tables are globals with red zones), and a
//    following write must go to the UART that is then bound.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driverlib/chip.h"
#include "fuzz/shim/host_chip.h"
#include "fuzz/support/format_case.h"
#include "fuzz/support/fuzz_support.h"
#include "tests/console/format_model.h"
#include "utils/uartstdio.h"
#include "wiring.h"

namespace {

using namespace brindle::fuzz;
namespace host_chip = brindle::fuzz::chip;  // the stand-in the console runs on here
namespace model = brindle::test::model;

constexpr uint32_t kUart0Base = ::chip::kUart0;
constexpr uint32_t kMaxStringField = 4096;

// Binds port 0 the way the application does and checks the console took it.
void bind() {
    host_chip::reset();
    UARTStdioConfig(wiring::kConsolePort, wiring::kConsoleBaud, wiring::kConsoleClockHz);
    const auto& calls = host_chip::rom_calls();
    if (calls.size() != 4 || std::string_view(calls[3].name) != "RomUartEnable" || calls[3].args[0] != kUart0Base)
        fault("binding port 0 did not end by enabling UART0 (" + std::to_string(calls.size()) + " ROM calls)");
    host_chip::clear_logs();
}

void check_output(const std::string& expected, const std::string& what) {
    const std::string& got = host_chip::uart_chars();
    for (const auto& call : host_chip::rom_calls())
        if (std::string_view(call.name) != "RomUartWriteChar") fault(what + "\ncalled " + call.name + " while writing");
    if (!got.empty() && host_chip::uart_chars_base() != kUart0Base)
        fault(what + "\ncharacters went to a base other than UART0's, or carried more than 8 bits");
    if (got != expected) fault(what + "\nexpected \"" + visible(expected) + "\"\n     got \"" + visible(got) + "\"");
}

void fuzz_printf(const uint8_t* data, size_t size) {
    const auto c = make_format_case(data, size, kMaxStringField);
    if (!c) return;
    const std::string expected = model::line(c->format, c->args);

    const GuardedText format(c->format);
    std::vector<GuardedText> strings;
    strings.reserve(c->strings.size());
    for (const auto& s : c->strings) strings.emplace_back(s);
    // Each value goes as one pointer-sized word: on this host a variadic argument takes one 8-byte
    // slot whatever its type, and a 32-bit value is read from its low half.
    uintptr_t v[kValueSlots];
    for (size_t k = 0; k < kValueSlots; ++k)
        v[k] = c->is_string[k] ? reinterpret_cast<uintptr_t>(strings[c->words[k]].get()) : uintptr_t{c->words[k]};

    UARTprintf(format.get(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    check_output(expected, describe(*c));
}

// The binding rules: the port's identifier asked about; if present, the base recorded, the UART
// enabled, its baud rate and frame set (clock before baud, frame 8N1), and it is enabled.
void fuzz_binding(const uint8_t* data, size_t size) {
    static constexpr uint32_t kBases[] = {::chip::kUart0, ::chip::kUart1, ::chip::kUart2};
    static constexpr uint32_t kIds[] = {::chip::kPeriphUart0, ::chip::kPeriphUart1, ::chip::kPeriphUart2};
    Bytes in(data, size);
    const uint32_t port = in.word(), baud = in.word(), clock = in.word();
    const bool present = in.byte() & 1;
    host_chip::set_present(present);
    UARTStdioConfig(port, baud, clock);

    const std::string what = "UARTStdioConfig(" + std::to_string(port) + ", " + std::to_string(baud) + ", " +
                             std::to_string(clock) + ") with the UART " + (present ? "present" : "absent");
    std::vector<std::pair<std::string, std::vector<uint32_t>>> expected;
    if (port < 3) {
        expected.push_back({"RomSysCtlIsPeripheralPresent", {kIds[port]}});
        if (present) {
            expected.push_back({"RomSysCtlEnablePeripheral", {kIds[port]}});
            expected.push_back({"RomUartSetBaudAndFormat", {kBases[port], clock, baud, 0x60}});
            expected.push_back({"RomUartEnable", {kBases[port]}});
        }
    }
    std::vector<std::pair<std::string, std::vector<uint32_t>>> got;
    for (const auto& c : host_chip::rom_calls()) got.push_back({c.name, c.args});
    if (got != expected) {
        auto show = [](const auto& calls) {
            std::string s;
            for (const auto& [name, args] : calls) {
                s += "\n  " + name;
                for (uint32_t a : args) s += " " + hex(a);
            }
            return s.empty() ? std::string("\n  (none)") : s;
        };
        fault(what + "\nexpected the ROM calls" + show(expected) + "\ngot" + show(got));
    }

    host_chip::clear_logs();
    UARTwrite("x", 1);
    const uint32_t bound = port < 3 && present ? kBases[port] : kUart0Base;  // else port 0 stays bound
    if (host_chip::uart_chars() != "x" || host_chip::uart_chars_base() != bound)
        fault(what + "\na write after it went to " + hex(host_chip::uart_chars_base()) + ", expected " + hex(bound));
}

void fuzz_write(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    uint32_t len = in.word();
    const auto rest = in.rest();
    const std::string bytes(reinterpret_cast<const char*>(rest.data()), rest.size());
    const size_t nul = bytes.find('\0');
    if (nul == std::string::npos) len = static_cast<uint32_t>(len % (bytes.size() + 1));

    const std::unique_ptr<char[]> buf(new char[bytes.size()]);  // exactly the bytes, no NUL added
    std::copy(bytes.begin(), bytes.end(), buf.get());
    const int32_t taken = UARTwrite(buf.get(), len);

    const size_t expect_taken = std::min<size_t>(len, nul == std::string::npos ? bytes.size() : nul);
    const std::string what = "UARTwrite of \"" + visible(bytes) + "\" with length " + std::to_string(len);
    if (taken != static_cast<int32_t>(expect_taken))
        fault(what + "\nreturned " + std::to_string(taken) + ", expected " + std::to_string(expect_taken));
    check_output(model::on_line(bytes.substr(0, expect_taken)), what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Nothing is bound yet: the console has nowhere to send to.
    host_chip::reset();
    UARTprintf("unbound %d %s\n", 5, "text");
    UARTwrite("unbound\n", 8);
    if (!host_chip::rom_calls().empty())
        fault(std::string("output before any binding called ") + host_chip::rom_calls()[0].name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bind();
    switch (data[0] & 3) {
        case 1: fuzz_write(data + 1, size - 1); break;
        case 3: fuzz_binding(data + 1, size - 1); break;
        default: fuzz_printf(data + 1, size - 1); break;
    }
    return 0;
}
