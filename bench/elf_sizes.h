#pragma once
// Flash and RAM taken by an image, read from its ELF section headers, and its largest routines, read
// from its symbol table.
#include <cstdint>
#include <string>
#include <vector>

namespace brindle::bench {

struct SectionSize {
    std::string name;
    uint32_t size = 0;
};

struct FunctionSize {
    std::string name;
    uint32_t size = 0;
};

struct ImageSizes {
    // Flash: the sections stored there, in image order, and the initial image of .data (stored in flash
    // after them and copied to RAM by the start-up runtime).
    std::vector<SectionSize> flash;
    uint32_t flash_total = 0;
    // RAM: the stack, .bss and .data.
    std::vector<SectionSize> ram;
    uint32_t ram_total = 0;
    // Every function symbol with a size, largest first.
    std::vector<FunctionSize> functions;

    uint32_t section(const std::string& name) const;   // flash or RAM size of a section, 0 when absent
    uint32_t function(const std::string& name) const;  // symbol size of a function; throws when absent
};

// Throws std::runtime_error naming the file when it cannot be read as an ELF image.
ImageSizes read_image_sizes(const std::string& path);

}  // namespace brindle::bench
