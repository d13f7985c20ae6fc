/*
 * Drains edge sources into vectors, checks their order and levels, and prints edges readably when
 * an assertion fails.
 */
#pragma once

#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/signal/edge_source.h"

namespace brindle::sim::test {

using brindle::test::TempDir;

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Up to `limit` edges from a source.
inline std::vector<Edge> take(EdgeSource& source, std::size_t limit = 1'000'000) {
    std::vector<Edge> edges;
    // The limit is tested before next(), so an endless source stops and the edge after the last
    // one taken stays unread in it.
    while (edges.size() < limit) {
        const auto e = source.next();
        if (!e) break;
        edges.push_back(*e);
    }
    return edges;
}

// The promise every source makes: strictly increasing times, levels alternating from the initial level.
inline ::testing::AssertionResult well_formed(const std::vector<Edge>& edges, bool initial_level) {
    bool level = initial_level;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        // The first edge is held against initial_level: on a line that starts low it must be a
        // rise.
        if (edges[i].level == level) return ::testing::AssertionFailure() << "edge " << i << " repeats level " << level;
        if (i > 0 && edges[i].t_ps <= edges[i - 1].t_ps) {
            return ::testing::AssertionFailure()
                   << "edge " << i << " at " << edges[i].t_ps << " ps is not after " << edges[i - 1].t_ps << " ps";
        }
        level = edges[i].level;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace brindle::sim::test

namespace brindle::sim {
// Sits in the namespace of Edge so that GoogleTest finds it by argument-dependent lookup.
inline std::ostream& operator<<(std::ostream& os, const Edge& e) {
    return os << (e.level ? "rise@" : "fall@") << e.t_ps;
}
}  // namespace brindle::sim
