/*
 * Turns an ELF file into segments and a symbol table, then answers lookups from them. Loading
 * reads the file once into a shared buffer, lets libelf parse it in place, checks the header,
 * collects the loadable segments and rejects overlaps before it gathers symbols. Any failure there
 * throws ImageError, so a caller never gets a half-filled image. Lookups by name go through an
 * index into the symbol vector, while address lookups scan that vector.
 */
#include "sim/elf/elf_image.h"

#include <gelf.h>
#include <libelf.h>

#include <fmt/format.h>
#include <memory>

#include "sim/errors.h"
#include "sim/io/input_file.h"

namespace brindle::sim {
namespace {

// RAII for the libelf handle.
struct ElfDeleter {
    void operator()(Elf* e) const { elf_end(e); }
};

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw ImageError(fmt::format("{}: {}", path, what));
}

// Two address ranges [a, a + a_len) and [b, b + b_len) share a byte.
bool overlap(uint64_t a, uint64_t a_len, uint64_t b, uint64_t b_len) {
    // The ranges are half-open, so a segment starting at 0x100 may follow one that ends there. The
    // 64-bit sums keep a range near the top of the 32-bit space from wrapping to a low end. An
    // empty range overlaps nothing, so a segment with no file bytes takes no room in flash.
    return a_len > 0 && b_len > 0 && a < b + b_len && b < a + a_len;
}

// Segments that would be written over one another: in flash (the bytes each loads) or in memory
// (where each runs). The loader would silently keep whichever came last.
void check_overlaps(const std::string& path, const std::vector<Segment>& segs) {
    for (std::size_t i = 0; i < segs.size(); ++i) {
        for (std::size_t j = i + 1; j < segs.size(); ++j) {
            const Segment& a = segs[i];
            const Segment& b = segs[j];
            if (overlap(a.load_addr, a.bytes.size(), b.load_addr, b.bytes.size()))
                fail(path, fmt::format("segments overlap where they load: 0x{:08x}-0x{:08x} and 0x{:08x}-0x{:08x}",
                                       a.load_addr, a.load_addr + a.bytes.size() - 1, b.load_addr,
                                       b.load_addr + b.bytes.size() - 1));
            // Here the size is mem_size, not the file bytes, so that the zero-filled tail counts
            // as well.
            if (overlap(a.virt_addr, a.mem_size, b.virt_addr, b.mem_size))
                fail(path, fmt::format("segments overlap where they run: 0x{:08x}-0x{:08x} and 0x{:08x}-0x{:08x}",
                                       a.virt_addr, uint64_t{a.virt_addr} + a.mem_size - 1, b.virt_addr,
                                       uint64_t{b.virt_addr} + b.mem_size - 1));
        }
    }
}

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
    // libelf requires this call before any other use of the library.
    if (elf_version(EV_CURRENT) == EV_NONE) fail(path, "libelf cannot be initialised");
    if (path.empty()) throw ImageError("IMAGE: the file name is empty");
    // Read once, whole: an image from a pipe or a FIFO loads like one from a file.
    auto file = std::make_shared<std::string>();
    try {
        *file = read_input_file(path);
    } catch (const InputFileError& e) {
        fail(path, e.opening ? e.what() : std::string("cannot read: ") + e.what());
    }
    // libelf works on the buffer without copying it, so the string must outlive the handle and
    // stay unchanged. Declaring file first ensures that: the handle is released before this
    // reference to the buffer, on a throw too.
    std::unique_ptr<Elf, ElfDeleter> elf(elf_memory(file->data(), file->size()));
    if (!elf) fail(path, fmt::format("cannot read: {}", elf_errmsg(-1)));
    // A handle is no proof of an ELF file: libelf also opens archives and unknown data, and only
    // the kind tells them apart.
    if (elf_kind(elf.get()) != ELF_K_ELF) fail(path, "not an ELF file");

    GElf_Ehdr eh;
    if (!gelf_getehdr(elf.get(), &eh)) fail(path, "not an ELF file (no header)");
    // The 64-bit gelf fields come from 32-bit ones once this holds, so the casts to uint32_t below
    // lose nothing.
    if (eh.e_ident[EI_CLASS] != ELFCLASS32) fail(path, "not a 32-bit ELF image");
    if (eh.e_machine != EM_ARM) fail(path, fmt::format("not an ARM image (machine {})", eh.e_machine));
    // Only a linked executable has its final addresses; in a relocatable object they are still to
    // be assigned.
    if (eh.e_type != ET_EXEC) fail(path, "not an executable image (a relocatable object?)");

    ElfImage img;
    img.path_ = path;
    img.file_ = file;
    img.entry_ = static_cast<uint32_t>(eh.e_entry);

    size_t nph = 0;
    if (elf_getphdrnum(elf.get(), &nph) != 0) fail(path, "cannot read program headers");
    for (size_t i = 0; i < nph; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf.get(), static_cast<int>(i), &ph)) fail(path, "bad program header");
        // Segments that occupy no memory are dropped, even if they carry the load type.
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        Segment s;
        s.load_addr = static_cast<uint32_t>(ph.p_paddr);
        s.virt_addr = static_cast<uint32_t>(ph.p_vaddr);
        s.mem_size = static_cast<uint32_t>(ph.p_memsz);
        if (ph.p_filesz > 0) {
            size_t len = 0;
            char* raw = elf_rawfile(elf.get(), &len);
            // Offset and size are 32-bit values widened to 64 bits, so their sum cannot wrap past
            // the length check. The last test keeps the bytes from exceeding mem_size.
            if (!raw || ph.p_offset + ph.p_filesz > len || ph.p_filesz > ph.p_memsz)
                fail(path, "segment lies outside the file");
            s.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
        }
        img.segments_.push_back(std::move(s));
    }
    if (img.segments_.empty()) fail(path, "no loadable segments");
    check_overlaps(path, img.segments_);

    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf.get(), scn)) != nullptr) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        // A zero entry size would make the division below fail.
        if (!data || sh.sh_entsize == 0) continue;
        size_t n = sh.sh_size / sh.sh_entsize;
        for (size_t i = 0; i < n; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            int type = GELF_ST_TYPE(sym.st_info);
            // STT_NOTYPE has to stay in: symbols assigned in a linker script usually have no type,
            // and stack() looks up two of those.
            if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
            if (sym.st_shndx == SHN_UNDEF) continue;
            const char* name = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
            if (!name || !*name || name[0] == '$') continue;  // mapping symbols $t/$d
            Symbol s{name, static_cast<uint32_t>(sym.st_value), static_cast<uint32_t>(sym.st_size), type == STT_FUNC,
                     GELF_ST_BIND(sym.st_info) == STB_LOCAL};
            // A global definition wins over a local one of the same name.
            auto it = img.by_name_.find(s.name);
            if (it != img.by_name_.end()) {
                // Only a non-local symbol arriving after a local one replaces it; in every other
                // case the first stays. Weak symbols count as non-local here.
                if (!img.symbols_[it->second].is_local || s.is_local) continue;
                // Overwriting in place keeps the index in by_name_ valid: a local at index 7
                // becomes the global at index 7.
                img.symbols_[it->second] = s;
                continue;
            }
            img.by_name_.emplace(s.name, img.symbols_.size());
            img.symbols_.push_back(std::move(s));
        }
    }
    return img;
}

std::optional<Symbol> ElfImage::find(std::string_view name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return symbols_[it->second];
}

std::optional<StackRange> ElfImage::stack() const {
    // The linker script defines both: __STACK_TOP at the end of .stack, STACK_SIZE its length.
    const auto top = find("__STACK_TOP");
    const auto size = find("STACK_SIZE");
    // STACK_SIZE carries the length as its value, not an address. A size above the top would wrap
    // the subtraction: top 0x20008000 and size 0x1000 give low 0x20007000.
    if (!top || !size || size->value > top->value) return std::nullopt;
    return StackRange{top->value - size->value, top->value};
}

uint32_t ElfImage::address_of(std::string_view name) const {
    auto s = find(name);
    if (!s) throw ImageError(fmt::format("{}: no symbol '{}'", path_, name));
    // Bit 0 is cleared for functions only, so 0x101 becomes 0x100; data may really sit at an odd
    // address and keeps its value.
    return s->is_function ? (s->value & ~1u) : s->value;
}

std::string ElfImage::describe(uint32_t addr) const {
    const Symbol* best = nullptr;
    for (const auto& s : symbols_) {
        if (!s.is_function) continue;
        uint32_t start = s.value & ~1u;
        // A function recorded with size 0 is taken as one halfword, so its own start address still
        // resolves to its name. With value 0x101 and size 0x20 the range is 0x100 to 0x11F, and
        // 0x11A prints as the name and +0x1a.
        uint32_t end = start + (s.size ? s.size : 2);
        if (addr >= start && addr < end) {
            best = &s;
            break;
        }
    }
    if (!best) return fmt::format("0x{:08x}", addr);
    uint32_t off = addr - (best->value & ~1u);
    return off ? fmt::format("{}+0x{:x}", best->name, off) : best->name;
}

}  // namespace brindle::sim
