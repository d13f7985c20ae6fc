/*
 * Opens an ELF image with libelf and adds up what it takes in flash and in RAM, along with the
 * sizes of its function symbols. read_image_sizes walks the sections once, noting named sections
 * and collecting functions from the symbol table, then picks the sections it knows by name into
 * two lists with totals. ElfFile holds the descriptor and the libelf handle during that walk, and
 * its fail() puts the path in front of the message. The lookups on ImageSizes search the finished
 * lists.
 */
#include "bench/elf_sizes.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>

namespace brindle::bench {
namespace {

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};
struct ElfEnder {
    void operator()(Elf* e) const { elf_end(e); }
};

// An ELF file open for reading; closed with its owner, whichever way the owner goes.
class ElfFile {
public:
    explicit ElfFile(const std::string& path) : path_(path) {
        // libelf requires this version handshake before elf_begin is called.
        if (elf_version(EV_CURRENT) == EV_NONE) fail("libelf cannot be initialised");
        fd_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_.fd < 0) fail(std::strerror(errno));
        elf_.reset(elf_begin(fd_.fd, ELF_C_READ, nullptr));
        if (!elf_ || elf_kind(elf_.get()) != ELF_K_ELF) fail("not an ELF file");
        if (elf_getshdrstrndx(elf_.get(), &strndx_) != 0) fail("no section name table");
    }

    Elf* get() const { return elf_.get(); }
    size_t strndx() const { return strndx_; }
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(fmt::format("{}: {}", path_, what));
    }

private:
    // The order of these members matters. They are destroyed in reverse, so elf_end runs before
    // the descriptor is closed, and path_ is ready when the constructor calls fail(). If the
    // constructor throws, the members already built are still released.
    std::string path_;
    FdCloser fd_;
    std::unique_ptr<Elf, ElfEnder> elf_;
    size_t strndx_ = 0;
};

// Sections the image stores in flash, in the order the link places them.
constexpr const char* kFlashSections[] = {".intvecs", ".text", ".rodata", ".ram_init"};
constexpr const char* kRamSections[] = {".stack", ".bss", ".data"};

}  // namespace

// The flash copy of .data is listed as ".data (initial image)", so asking for ".data" gives its
// size in RAM.
uint32_t ImageSizes::section(const std::string& name) const {
    for (const auto* list : {&flash, &ram})
        for (const auto& s : *list)
            if (s.name == name) return s.size;
    return 0;
}

uint32_t ImageSizes::function(const std::string& name) const {
    for (const auto& f : functions)
        if (f.name == name) return f.size;
    throw std::runtime_error("the image has no function " + name);
}

ImageSizes read_image_sizes(const std::string& path) {
    ElfFile file(path);
    struct Found {
        uint32_t size = 0;
        bool present = false;
        bool in_file = false;  // has contents (not NOBITS)
    };
    std::vector<std::pair<std::string, Found>> sections;
    std::vector<FunctionSize> functions;

    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(file.get(), scn)) != nullptr) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh)) file.fail("bad section header");
        const char* name = elf_strptr(file.get(), file.strndx(), sh.sh_name);
        // The name is copied into a std::string because elf_strptr points into memory that libelf
        // owns.
        if (name) sections.push_back({name, {static_cast<uint32_t>(sh.sh_size), true, sh.sh_type != SHT_NOBITS}});
        // The entry size is the divisor below, so a table that gives 0 is skipped.
        if (sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data) continue;
        const size_t n = sh.sh_size / sh.sh_entsize;
        for (size_t i = 0; i < n; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            if (GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_size == 0) continue;
            const char* sname = elf_strptr(file.get(), sh.sh_link, sym.st_name);
            if (!sname) continue;
            // Aliases (one routine under two names) share an address; keep the first name.
            const bool alias =
                std::any_of(functions.begin(), functions.end(), [&](const FunctionSize& f) { return f.name == sname; });
            if (!alias) functions.push_back({sname, static_cast<uint32_t>(sym.st_size)});
        }
    }
    auto find = [&](const char* name) {
        for (const auto& [n, f] : sections)
            if (n == name) return f;
        return Found{};
    };

    // With .intvecs 620, .text 1000, .data 8 with contents, .stack 512 and .bss 40, flash_total is
    // 1628 and ram_total is 560: the 8 bytes count on both sides.
    ImageSizes out;
    for (const char* name : kFlashSections) {
        const Found f = find(name);
        if (!f.present) continue;
        out.flash.push_back({name, f.size});
        out.flash_total += f.size;
    }
    // .data is held twice: its initial image in flash, the variables in RAM.
    const Found data = find(".data");
    out.flash.push_back({".data (initial image)", data.in_file ? data.size : 0});
    out.flash_total += data.in_file ? data.size : 0;
    for (const char* name : kRamSections) {
        const Found f = find(name);
        out.ram.push_back({name, f.size});
        out.ram_total += f.size;
    }
    // The .data entry is pushed even when its size is 0, so a single entry means that none of
    // kFlashSections was found.
    if (out.flash.size() == 1) file.fail("no flash sections (.intvecs, .text, ...): not a brindle image?");

    std::stable_sort(functions.begin(), functions.end(),
                     [](const FunctionSize& a, const FunctionSize& b) { return a.size > b.size; });
    out.functions = std::move(functions);
    return out;
}

}  // namespace brindle::bench
