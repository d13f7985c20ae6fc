// The edge-time list reader on arbitrary files: it either makes a source whose edges keep the
// promises of every edge source (and that streams without error, since the whole file was checked
// when it was made), or it throws InputError with a one-line message naming the file. Any other
// exception, a crash, a hang (-timeout) or unbounded memory (-rss_limit_mb) is a fault.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <typeinfo>

#include "fuzz/support/edge_checks.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/memory_file.h"
#include "sim/signal/edge_list.h"
#include "sim/signal/input_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brindle;
    using namespace brindle::fuzz;
    static MemoryFile file;
    file.set(data, size);
    const std::string what =
        "edge list \"" + visible(std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 400))) +
        "\"";
    std::optional<sim::EdgeListSource> src;
    try {
        src.emplace(file.path());
    } catch (const sim::InputError& e) {
        check_input_error(e.what(), file.path(), what);
        return 0;
    } catch (const std::exception& e) {
        fault(what + "\nthrew " + typeid(e).name() + " (not InputError): " + e.what());
    }
    try {
        // Each line holds at most one time, and each time makes a rising and a falling edge.
        drain_and_check(*src, what, 2 * size + 2);
    } catch (const std::exception& e) {
        fault(what + "\nstreaming the edges of a file that was accepted threw " + typeid(e).name() + ": " + e.what());
    }
    return 0;
}
