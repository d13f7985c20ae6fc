#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/signal/edge_source.h"

namespace brindle::sim::test {

// A fresh directory for one test's files, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brindle-signal-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }

  std::string write(const std::string& name, const std::string& content) const {
    const std::string p = file(name);
    std::ofstream out(p, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write fixture " + p);
    return p;
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    return names;
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Up to `limit` edges from a source.
inline std::vector<Edge> take(EdgeSource& source, std::size_t limit = 1'000'000) {
  std::vector<Edge> edges;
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
    if (edges[i].level == level) return ::testing::AssertionFailure() << "edge " << i << " repeats level " << level;
    if (i > 0 && edges[i].t_ps <= edges[i - 1].t_ps) {
      return ::testing::AssertionFailure() << "edge " << i << " at " << edges[i].t_ps << " ps is not after "
                                           << edges[i - 1].t_ps << " ps";
    }
    level = edges[i].level;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace brindle::sim::test

namespace brindle::sim {
inline std::ostream& operator<<(std::ostream& os, const Edge& e) {
  return os << (e.level ? "rise@" : "fall@") << e.t_ps;
}
}  // namespace brindle::sim
