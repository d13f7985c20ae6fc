#include "sim/trace/profile_formats.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <tuple>
#include <vector>

#include "sim/elf/line_table.h"

namespace brindle::sim {
namespace {

constexpr const char* kUnattributed = "[before the first instruction]";

// Stack frames are separated by ';' and the count by the last space: keep names clear of both ends.
std::string frame_name(const std::string& name) {
    std::string s = name;
    std::replace(s.begin(), s.end(), ';', ':');
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

std::string function_label(const Profile& p, uint32_t f) { return p.functions[f].name; }

// A source file as the profile names it: relative to the directory the tool runs in when it lies
// below it, else as the image gives it. callgrind_annotate strips its own directory from the
// files of fl=, fi= and fe= lines but not from those of cfi= lines, so an absolute name below it
// would make every called function a second one; a relative name is the same on all four, and
// the sources are found from there.
std::string profile_path(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    const fs::path file(path);
    if (ec || !file.is_absolute()) return path;
    const fs::path rel = file.lexically_relative(cwd);
    if (rel.empty() || *rel.begin() == "..") return path;
    return rel.string();
}

}  // namespace

std::string collapsed_stacks(const Profile& p) {
    std::vector<std::string> rows;
    // Node 0 has no function to look up, so its cycles get a fixed label. The test for an empty
    // node list comes first because an empty profile has no node 0.
    if (!p.nodes.empty() && p.nodes[0].self) rows.push_back(fmt::format("{} {}", kUnattributed, p.nodes[0].self));
    for (uint32_t n = 1; n < p.nodes.size(); ++n) {
        if (!p.nodes[n].self) continue;
        std::string stack;
        for (uint32_t f : p.stack_of(n)) {
            if (!stack.empty()) stack += ';';
            stack += frame_name(function_label(p, f));
        }
        rows.push_back(fmt::format("{} {}", stack, p.nodes[n].self));
    }
    // Sorting the text makes the order of rows independent of the order in which the nodes were
    // recorded.
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const auto& r : rows) out += r + "\n";
    return out;
}

std::string callgrind_profile(const Profile& p, const LineTable& lines, const std::string& command) {
    const size_t nf = p.functions.size();
    const uint32_t unattributed = static_cast<uint32_t>(nf);  // a pseudo-function for node 0's cycles
    std::vector<uint64_t> self(nf + 1, 0);
    for (uint32_t n = 1; n < p.nodes.size(); ++n) self[p.nodes[n].function] += p.nodes[n].self;
    if (!p.nodes.empty()) self[unattributed] = p.nodes[0].self;

    // Files: the line table's, then one for code the table says nothing of.
    const uint32_t no_file = static_cast<uint32_t>(lines.files().size());
    auto file_name = [&](uint32_t f) { return f == no_file ? std::string("???") : profile_path(lines.files()[f]); };
    auto place_of = [&](uint32_t addr) {
        const LineRange* r = lines.at(addr);
        return r ? r->place : SourcePlace{no_file, 0};
    };
    // A function's home is where it is defined; its first instruction may be code inlined from
    // another file (a register helper, a ROM call), which would file the function under that one.
    auto defined_at = [&](uint32_t addr) {
        const auto& fns = lines.functions();
        auto it = std::upper_bound(fns.begin(), fns.end(), addr,
                                   [](uint32_t a, const SourceFunction& fn) { return a < fn.low; });
        if (it != fns.begin() && addr < std::prev(it)->high && std::prev(it)->decl.file < no_file &&
            std::prev(it)->decl.line)
            return std::prev(it)->decl;
        return place_of(addr);
    };
    std::vector<SourcePlace> home(nf + 1, SourcePlace{no_file, 0});
    for (size_t f = 0; f < nf; ++f) home[f] = defined_at(p.functions[f].addr);

    // Costs by function, file and line.
    std::vector<std::map<std::pair<uint32_t, uint32_t>, uint64_t>> costs(nf + 1);
    std::vector<uint64_t> placed(nf + 1, 0);
    for (const auto& [addr, cycles] : p.cycles_at) {
        const uint32_t f = p.function_at.at(addr);
        const SourcePlace at = place_of(addr);
        costs[f][{at.file, at.line}] += cycles;
        placed[f] += cycles;
    }
    // Cycles not tied to an instruction of the function's own (ROM code it waits in, exception
    // entry) go to its first line, so every function's costs add up to its self cycles.
    for (size_t f = 0; f <= nf; ++f)
        if (self[f] > placed[f]) costs[f][{home[f].file, home[f].line}] += self[f] - placed[f];

    // Calls: (caller, callee, call site) -> count and inclusive cycles.
    const std::vector<uint64_t> inc = p.inclusive();
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::pair<uint64_t, uint64_t>> calls;
    for (uint32_t n = 1; n < p.nodes.size(); ++n) {
        const ProfileNode& node = p.nodes[n];
        if (node.parent == 0) continue;
        auto& c = calls[{p.nodes[node.parent].function, node.function, node.call_site}];
        c.first += node.calls;
        c.second += inc[n];
    }

    std::string out = "# callgrind format\nversion: 1\ncreator: brindle-sim\n";
    out += fmt::format("cmd: {}\npositions: line\nevents: Cycles\nsummary: {}\n", command, p.total);

    std::vector<bool> file_named(no_file + 1, false), fn_named(nf + 1, false);
    auto file_ref = [&](uint32_t f) {
        if (file_named[f]) return fmt::format("({})", f + 1);
        file_named[f] = true;
        return fmt::format("({}) {}", f + 1, file_name(f));
    };
    auto fn_ref = [&](uint32_t f) {
        if (fn_named[f]) return fmt::format("({})", f + 1);
        fn_named[f] = true;
        return fmt::format("({}) {}", f + 1, f == unattributed ? std::string(kUnattributed) : p.functions[f].name);
    };

    for (uint32_t f = 0; f <= nf; ++f) {
        bool has_calls = false;
        for (const auto& [key, c] : calls) has_calls |= std::get<0>(key) == f;
        if (!self[f] && !has_calls) continue;
        out += fmt::format("\nfl={}\nfn={}\n", file_ref(home[f].file), fn_ref(f));
        uint32_t current = home[f].file;
        auto go_to = [&](uint32_t file) {
            if (file == current) return;
            out += fmt::format("{}={}\n", file == home[f].file ? "fe" : "fi", file_ref(file));
            current = file;
        };
        for (const auto& [where, cycles] : costs[f]) {
            if (!cycles) continue;
            go_to(where.first);
            out += fmt::format("{} {}\n", where.second, cycles);
        }
        for (const auto& [key, c] : calls) {
            const auto [caller, callee, site] = key;
            if (caller != f) continue;
            const SourcePlace at = site ? place_of(site) : home[f];
            go_to(at.file);
            out += fmt::format("cfi={}\ncfn={}\ncalls={} {}\n{} {}\n", file_ref(home[callee].file), fn_ref(callee),
                               c.first, home[callee].line, at.line, c.second);
        }
    }
    out += fmt::format("\ntotals: {}\n", p.total);
    return out;
}

std::string top_functions(const Profile& p, size_t how_many) {
    const size_t nf = p.functions.size();
    std::vector<uint64_t> self(nf, 0), calls(nf, 0), incl(nf, 0);
    const std::vector<uint64_t> inc = p.inclusive();
    for (uint32_t n = 1; n < p.nodes.size(); ++n) {
        const ProfileNode& node = p.nodes[n];
        self[node.function] += node.self;
        calls[node.function] += node.calls;
        // Inclusive cycles count a function's outermost contexts only: an inner context of the same
        // function (recursion) is already inside the outer one.
        bool outermost = true;
        // Walks up to the root looking for the same function. For main, f, f the inner f finds the
        // outer one and is skipped, so f's inclusive cycles are counted once.
        for (uint32_t a = node.parent; a != 0; a = p.nodes[a].parent)
            if (p.nodes[a].function == node.function) outermost = false;
        if (outermost) incl[node.function] += inc[n];
    }
    std::vector<uint32_t> order;
    for (uint32_t f = 0; f < nf; ++f)
        if (self[f] || calls[f]) order.push_back(f);
    // The stable sort leaves functions with equal self cycles in index order, so the table does
    // not change between runs over the same profile.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return self[a] > self[b]; });
    if (order.size() > how_many) order.resize(how_many);

    std::string out =
        fmt::format("{:>7} {:>14} {:>14} {:>10}  {}\n", "self", "self cycles", "inclusive", "calls", "function");
    for (uint32_t f : order) {
        // An empty profile has a total of 0, which must not become a divisor.
        const double share = p.total ? 100.0 * static_cast<double>(self[f]) / static_cast<double>(p.total) : 0.0;
        out +=
            fmt::format("{:>6.1f}% {:>14} {:>14} {:>10}  {}\n", share, self[f], incl[f], calls[f], p.functions[f].name);
    }
    return out;
}

}  // namespace brindle::sim
