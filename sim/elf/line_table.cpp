/*
 * Builds the map from code addresses to source lines and function definitions, and answers lookups
 * in it. Both ways of loading end in one routine that walks the compilation units, turns
 * neighbouring line rows into address ranges and gathers functions through a callback. One file
 * index serves the whole walk, so ranges and functions share the same file numbers. Sorting and
 * trimming come last, and the binary search of a lookup depends on them.
 */
#include "sim/elf/line_table.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <libelf.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <memory>

#include "sim/elf/elf_image.h"
#include "sim/errors.h"
#include "sim/io/input_file.h"

namespace brindle::sim {
namespace {

struct ElfEnd {
    void operator()(Elf* e) const { elf_end(e); }
};
struct DwarfEnd {
    void operator()(Dwarf* d) const { dwarf_end(d); }
};

// Files by their normalised path, so a header seen from several units is one file.
class FileIndex {
public:
    // Normalising is purely textual: "../src/a.c" under "/w/build" becomes "/w/src/a.c" without
    // touching the disk, so symbolic links are not resolved. The number given to a new path is its
    // position in files_, which is why the two containers must grow together.
    uint32_t of(const char* name, const std::string& comp_dir) {
        std::filesystem::path p(name ? name : "");
        if (p.is_relative() && !comp_dir.empty()) p = std::filesystem::path(comp_dir) / p;
        const std::string key = p.lexically_normal().string();
        auto [it, added] = index_.emplace(key, static_cast<uint32_t>(files_.size()));
        if (added) files_.push_back(key);
        return it->second;
    }
    // Empties files_ while index_ keeps its numbers, so this may be called only after the last
    // of().
    std::vector<std::string> take() { return std::move(files_); }

private:
    std::map<std::string, uint32_t> index_;
    std::vector<std::string> files_;
};

struct UnitContext {
    FileIndex* files;
    std::string comp_dir;
    std::vector<SourceFunction>* functions;
};

// Called by dwarf_getfuncs for each function of a unit, with the UnitContext as arg. Entries
// without a code range, such as functions that were only inlined, are passed over; they too return
// DWARF_CB_OK, since another value would end the walk early.
int add_function(Dwarf_Die* die, void* arg) {
    auto* ctx = static_cast<UnitContext*>(arg);
    Dwarf_Addr low = 0, high = 0;
    if (dwarf_lowpc(die, &low) != 0 || dwarf_highpc(die, &high) != 0 || high <= low) return DWARF_CB_OK;
    const char* name = dwarf_diename(die);
    if (!name) return DWARF_CB_OK;
    SourceFunction f;
    f.name = name;
    f.low = static_cast<uint32_t>(low);
    f.high = static_cast<uint32_t>(high);
    int line = 0;
    if (dwarf_decl_line(die, &line) == 0) f.decl.line = static_cast<uint32_t>(line);
    f.decl.file = ctx->files->of(dwarf_decl_file(die), ctx->comp_dir);
    ctx->functions->push_back(std::move(f));
    return DWARF_CB_OK;
}

}  // namespace

LineTable LineTable::load(const std::string& elf_path) {
    std::string bytes;
    try {
        bytes = read_input_file(elf_path);
    } catch (const InputFileError& e) {
        throw ImageError(fmt::format("{}: {}", elf_path, e.what()));
    }
    return read(std::move(bytes));
}

LineTable LineTable::load(const ElfImage& image) { return read(image.file()); }

LineTable LineTable::read(std::string bytes) {
    // A copy of its own: libelf may work on the bytes it is given in place.
    LineTable table;
    // libelf requires elf_version before its other calls.
    if (bytes.empty() || elf_version(EV_CURRENT) == EV_NONE) return table;
    // elf_memory works on the buffer itself, so bytes must outlive the handle. Declaration order
    // sees to the teardown: dw is closed first, then elf, then bytes is freed.
    std::unique_ptr<Elf, ElfEnd> elf(elf_memory(bytes.data(), bytes.size()));
    if (!elf) return table;
    std::unique_ptr<Dwarf, DwarfEnd> dw(dwarf_begin_elf(elf.get(), DWARF_C_READ, nullptr));
    if (!dw) return table;  // no debugging information: nothing to say about sources

    FileIndex files;
    Dwarf_Off off = 0, next = 0;
    size_t header = 0;
    while (dwarf_nextcu(dw.get(), off, &next, &header, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        // The unit's own entry follows its header. Moving off on before anything can fail lets the
        // loop skip a bad unit instead of meeting it again.
        const Dwarf_Off die_off = off + header;
        off = next;
        if (!dwarf_offdie(dw.get(), die_off, &cu)) continue;
        Dwarf_Attribute attr;
        const char* dir = dwarf_formstring(dwarf_attr(&cu, DW_AT_comp_dir, &attr));
        UnitContext ctx{&files, dir ? dir : "", &table.functions_};

        Dwarf_Lines* lines = nullptr;
        size_t n = 0;
        if (dwarf_getsrclines(&cu, &lines, &n) == 0) {
            // A row reaches up to the address of the next one: rows at 0x100, 0x104 and an end row
            // at 0x10a give [0x100, 0x104) and [0x104, 0x10a). The end row itself begins nothing,
            // or the gap before the next sequence would count as code. Writing i + 1 < n also
            // copes with n being 0.
            for (size_t i = 0; i + 1 < n; ++i) {
                Dwarf_Line* row = dwarf_onesrcline(lines, i);
                Dwarf_Line* after = dwarf_onesrcline(lines, i + 1);
                bool end = false;
                Dwarf_Addr a = 0, b = 0;
                int line = 0;
                if (dwarf_lineendsequence(row, &end) != 0 || end) continue;
                if (dwarf_lineaddr(row, &a) != 0 || dwarf_lineaddr(after, &b) != 0 || b <= a) continue;
                if (dwarf_lineno(row, &line) != 0 || line <= 0) continue;  // line 0: made up by the compiler
                LineRange r;
                r.begin = static_cast<uint32_t>(a);
                r.end = static_cast<uint32_t>(b);
                r.place = {files.of(dwarf_linesrc(row, nullptr, nullptr), ctx.comp_dir), static_cast<uint32_t>(line)};
                table.ranges_.push_back(r);
            }
        }
        dwarf_getfuncs(&cu, add_function, &ctx, 0);
    }
    table.files_ = files.take();

    std::sort(table.ranges_.begin(), table.ranges_.end(),
              [](const LineRange& x, const LineRange& y) { return x.begin < y.begin; });
    // Sequences never share code; should two rows still claim the same bytes, the first one keeps them.
    std::vector<LineRange> kept;
    for (LineRange r : table.ranges_) {
        // After [0x100, 0x110), a range [0x108, 0x118) shrinks to [0x110, 0x118), and [0x104,
        // 0x10c) becomes empty and is dropped.
        if (!kept.empty() && r.begin < kept.back().end) r.begin = kept.back().end;
        if (r.begin < r.end) kept.push_back(r);
    }
    table.ranges_ = std::move(kept);
    std::sort(table.functions_.begin(), table.functions_.end(),
              [](const SourceFunction& x, const SourceFunction& y) { return x.low < y.low; });
    // unique compares neighbours only, so it needs the sort above; one function remains per start
    // address.
    table.functions_.erase(std::unique(table.functions_.begin(), table.functions_.end(),
                                       [](const SourceFunction& x, const SourceFunction& y) { return x.low == y.low; }),
                           table.functions_.end());
    return table;
}

const LineRange* LineTable::at(uint32_t addr) const {
    // Finds the first range that begins after addr; the one before it is the only candidate, and
    // addr may still lie in the gap behind its end.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), addr,
                               [](uint32_t a, const LineRange& r) { return a < r.begin; });
    if (it == ranges_.begin()) return nullptr;
    --it;
    return addr < it->end ? &*it : nullptr;
}

}  // namespace brindle::sim
