// The VCD reader on arbitrary files. The input's first line is the signal name to select (at most
// 200 bytes; none gives "D0"), the rest is the file. The reader either makes a source whose edges
// keep the promises of every edge source (and that streams without error, since the whole file was
// checked when it was made), or throws InputError with a one-line message naming the file. Any other
// exception, a crash, a hang (-timeout) or unbounded memory (-rss_limit_mb) is a fault.
#include <exception>
#include <optional>
#include <string>
#include <typeinfo>

#include "fuzz/support/edge_checks.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/memory_file.h"
#include "sim/signal/input_error.h"
#include "sim/signal/vcd_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brindle;
    using namespace brindle::fuzz;
    static MemoryFile file;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t nl = all.find('\n');
    std::string name = "D0";
    std::string_view body = all;
    if (nl != std::string_view::npos && nl <= 200) {
        name = std::string(all.substr(0, nl));
        body = all.substr(nl + 1);
    }
    file.set(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    const std::string what = "signal \"" + visible(name) + "\" of VCD \"" + visible(body.substr(0, 400)) + "\"";
    std::optional<sim::VcdSource> src;
    try {
        src.emplace(file.path(), name);
    } catch (const sim::InputError& e) {
        check_input_error(e.what(), file.path(), what);
        return 0;
    } catch (const std::exception& e) {
        fault(what + "\nthrew " + typeid(e).name() + " (not InputError): " + e.what());
    }
    try {
        // A change of level takes a timestamp token and a value token: at least four bytes.
        drain_and_check(*src, what, body.size() / 2 + 2);
    } catch (const std::exception& e) {
        fault(what + "\nstreaming the edges of a file that was accepted threw " + typeid(e).name() + ": " + e.what());
    }
    if (src->signal().empty()) fault(what + "\nthe chosen signal has an empty name");
    return 0;
}
