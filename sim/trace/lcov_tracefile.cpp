/*
 * Joins counts kept by instruction address with the image's line table and writes them as an lcov
 * tracefile. Lines, functions and branch sites are first gathered into one record per source file,
 * indexed as in the line table's file list. A second pass writes the records in path order and
 * adds up the totals for the optional summary. Code that never ran is listed too, with zero counts
 * or a dash.
 */
#include "sim/trace/lcov_tracefile.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>

#include "sim/elf/elf_image.h"
#include "sim/elf/line_table.h"
#include "sim/trace/thumb_branches.h"

namespace brindle::sim {
namespace {

struct FileRecord {
    std::map<uint32_t, uint64_t> lines;                       // line -> count
    // Runs parallel to function_counts: entry k of both describes the same function, so they must
    // grow together.
    std::vector<std::pair<std::string, uint32_t>> functions;  // name, line
    std::vector<uint64_t> function_counts;
    // line -> (taken, not taken) per branch site on it; nullopt counts: the site never ran.
    struct Outcome {
        bool ran;
        uint64_t taken, not_taken;
    };
    std::map<uint32_t, std::vector<Outcome>> branches;
};

uint64_t count_at(const CoverageCounts& c, uint32_t addr) {
    auto it = c.instructions.find(addr);
    return it == c.instructions.end() ? 0 : it->second;
}

std::string function_name(const SourceFunction& f, const std::map<uint32_t, std::string>& syms) {
    auto it = syms.find(f.low);
    return it != syms.end() ? it->second : f.name;
}

}  // namespace

std::string lcov_tracefile(const ElfImage& image, const LineTable& lines, const CoverageCounts& counts,
                           const std::string& test_name, CoverageSummary* summary) {
    std::vector<FileRecord> files(lines.files().size());

    for (const LineRange& r : lines.ranges()) {
        // Indexing creates the line even if nothing on it ran, so it still comes out as DA with 0.
        // A line's count is its busiest instruction's, not the sum: instructions that ran 3 and 5
        // times give 5.
        uint64_t& n = files[r.place.file].lines[r.place.line];
        for (auto it = counts.instructions.lower_bound(r.begin); it != counts.instructions.end() && it->first < r.end;
             ++it)
            n = std::max(n, it->second);
    }

    // The symbol table's names, where it has them, say which overload a function is.
    std::map<uint32_t, std::string> syms;
    // Clearing the low bit, which marks Thumb code in a function symbol, gives the plain address
    // that f.low is looked up by. Of several names for one address, emplace keeps the first.
    for (const Symbol& s : image.symbols())
        if (s.is_function) syms.emplace(s.value & ~1u, s.name);
    for (const SourceFunction& f : lines.functions()) {
        FileRecord& rec = files[f.decl.file];
        rec.functions.emplace_back(function_name(f, syms), f.decl.line);
        // Entries are counted apart from instructions, so a loop back to a function's first
        // instruction doesn't pass for another call.
        auto it = counts.entries.find(f.low);
        rec.function_counts.push_back(it == counts.entries.end() ? 0 : it->second);
    }

    for (const thumb::ConditionalSite& s : thumb::conditional_sites(image, lines)) {
        const uint64_t ran = count_at(counts, s.addr);
        BranchCount b;
        if (auto it = counts.branches.find(s.addr); it != counts.branches.end()) b = it->second;
        const FileRecord::Outcome o{ran > 0, b.taken, b.not_taken};
        if (s.kind == thumb::Kind::CondBranch) {
            if (const LineRange* r = lines.at(s.addr)) files[r->place.file].branches[r->place.line].push_back(o);
            continue;
        }
        // An IT block decides for the lines of the instructions it makes conditional.
        std::set<std::pair<uint32_t, uint32_t>> placed;
        // Starts past the two-byte IT and steps by line range, not by instruction. With IT at
        // 0x100, span end 0x108 and ranges meeting at 0x106, it looks up 0x102 and then 0x106. The
        // set gives a line one outcome even if several ranges lead to it.
        for (uint32_t a = s.addr + 2; a < s.span_end;) {
            const LineRange* r = lines.at(a);
            if (!r) break;
            if (placed.insert({r->place.file, r->place.line}).second)
                files[r->place.file].branches[r->place.line].push_back(o);
            a = r->end;
        }
    }

    // Sorts indexes rather than the records, which must stay aligned with lines.files().
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lines.files()[a] < lines.files()[b]; });

    CoverageSummary sum;
    std::string out;
    for (size_t i : order) {
        const FileRecord& rec = files[i];
        if (rec.lines.empty() && rec.functions.empty()) continue;
        out += fmt::format("TN:{}\nSF:{}\n", test_name, lines.files()[i]);
        size_t hit = 0;
        for (const auto& [name, line] : rec.functions) out += fmt::format("FN:{},{}\n", line, name);
        for (size_t k = 0; k < rec.functions.size(); ++k) {
            out += fmt::format("FNDA:{},{}\n", rec.function_counts[k], rec.functions[k].first);
            hit += rec.function_counts[k] > 0;
        }
        out += fmt::format("FNF:{}\nFNH:{}\n", rec.functions.size(), hit);
        sum.functions += rec.functions.size();
        sum.functions_hit += hit;

        size_t brf = 0, brh = 0;
        for (const auto& [line, sites] : rec.branches) {
            for (size_t k = 0; k < sites.size(); ++k) {
                const auto& o = sites[k];
                for (int branch = 0; branch < 2; ++branch) {
                    const uint64_t n = branch == 0 ? o.taken : o.not_taken;
                    // A dash says the site was never reached, while 0 says it ran but never went
                    // this way.
                    out += o.ran ? fmt::format("BRDA:{},{},{},{}\n", line, k, branch, n)
                                 : fmt::format("BRDA:{},{},{},-\n", line, k, branch);
                    ++brf;
                    brh += o.ran && n > 0;
                }
            }
        }
        out += fmt::format("BRF:{}\nBRH:{}\n", brf, brh);
        sum.branches += brf;
        sum.branches_hit += brh;

        hit = 0;
        for (const auto& [line, n] : rec.lines) {
            out += fmt::format("DA:{},{}\n", line, n);
            hit += n > 0;
        }
        out += fmt::format("LF:{}\nLH:{}\nend_of_record\n", rec.lines.size(), hit);
        sum.lines += rec.lines.size();
        sum.lines_hit += hit;
    }
    if (summary) *summary = sum;
    return out;
}

}  // namespace brindle::sim
