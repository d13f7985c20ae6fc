#pragma once
// Fields of a 32-bit little-endian ELF file, read by the tests themselves rather than by the
// board's loader, so that what the board makes of an image can be checked against the file.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brindle::test {

inline std::string read_binary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian field access (for reading and for patching an image).
inline uint32_t get32(const std::string& b, size_t off) {
    if (off + 4 > b.size()) throw std::runtime_error("ELF field past the end of the file");
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}
inline uint16_t get16(const std::string& b, size_t off) {
    if (off + 2 > b.size()) throw std::runtime_error("ELF field past the end of the file");
    uint16_t v;
    std::memcpy(&v, b.data() + off, 2);
    return v;
}
inline void put32(std::string& b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

struct ElfSection {
    uint32_t addr, size;
};

// The section of this name from the section headers, or nothing.
inline std::optional<ElfSection> elf_section(const std::string& elf, std::string_view name) {
    const char magic[] = {0x7F, 'E', 'L', 'F'};
    if (elf.size() < 52 || std::memcmp(elf.data(), magic, 4) != 0 || elf[4] != 1 || elf[5] != 1)
        throw std::runtime_error("not a 32-bit little-endian ELF file");
    // ELF header: e_shoff at 32, e_shentsize at 46, e_shnum at 48, e_shstrndx at 50.
    const uint32_t shoff = get32(elf, 32);
    const uint16_t shentsize = get16(elf, 46), shnum = get16(elf, 48), shstrndx = get16(elf, 50);
    // Section header: sh_name at 0, sh_addr at 12, sh_offset at 16, sh_size at 20.
    auto header = [&](unsigned i) { return size_t{shoff} + size_t{i} * shentsize; };
    const uint32_t names = get32(elf, header(shstrndx) + 16);
    for (unsigned i = 0; i < shnum; ++i) {
        const size_t at = size_t{names} + get32(elf, header(i));
        if (at >= elf.size()) throw std::runtime_error("ELF section name past the end of the file");
        if (std::string_view(elf.c_str() + at) == name)
            return ElfSection{get32(elf, header(i) + 12), get32(elf, header(i) + 20)};
    }
    return std::nullopt;
}

// The main stack as the image's link laid it out: its `.stack` section, lowest address and top.
struct StackBlock {
    uint32_t low, top;
};
inline StackBlock image_stack(const std::string& elf_path) {
    const auto s = elf_section(read_binary(elf_path), ".stack");
    if (!s) throw std::runtime_error(elf_path + " has no .stack section");
    return {s->addr, s->addr + s->size};
}

}  // namespace brindle::test
