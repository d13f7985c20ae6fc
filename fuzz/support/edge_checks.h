#pragma once
// What every edge source promises, checked on the edges a fuzzed file produced, and what every
// InputError promises about its message.
#include <optional>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "sim/signal/edge_source.h"

namespace brindle::fuzz {

// Drains the source, checking that times never go back or repeat, are not negative, and that levels
// alternate starting from the opposite of the initial level. Stops after max_edges (a file of n
// bytes cannot describe many more edges than bytes). Returns the count of edges.
inline size_t drain_and_check(sim::EdgeSource& src, const std::string& what, size_t max_edges) {
    bool level = src.initial_level();
    std::optional<int64_t> last;
    size_t n = 0;
    while (const auto e = src.next()) {
        if (e->t_ps < 0)
            fault(what + "\nedge " + std::to_string(n + 1) + " at a negative time " + std::to_string(e->t_ps));
        if (last && e->t_ps <= *last)
            fault(what + "\nedge " + std::to_string(n + 1) + " at " + std::to_string(e->t_ps) +
                  " ps, not after the one before at " + std::to_string(*last) + " ps");
        if (e->level == level)
            fault(what + "\nedge " + std::to_string(n + 1) + " leaves the line " + (level ? "high" : "low") +
                  ", where it already was");
        level = e->level;
        last = e->t_ps;
        if (++n > max_edges) fault(what + "\nmore than " + std::to_string(max_edges) + " edges from a file this size");
    }
    if (src.next()) fault(what + "\nan edge after the source said it had no more");
    return n;
}

// An InputError's message: one line, naming the file (its path first).
inline void check_input_error(const std::string& message, const std::string& path, const std::string& what) {
    if (message.empty()) fault(what + "\nInputError with an empty message");
    if (message.find('\n') != std::string::npos || message.find('\r') != std::string::npos)
        fault(what + "\nInputError message spans lines: \"" + visible(message) + "\"");
    if (message.rfind(path, 0) != 0 && message.find("'" + path + "'") == std::string::npos)
        fault(what + "\nInputError message does not name the file: \"" + visible(message) + "\"");
}

}  // namespace brindle::fuzz
