#pragma once
// The source view of an image from its DWARF debugging information: which source line every code
// address belongs to, and where each function is defined. An image built without debugging
// information (or stripped) has an empty table; the board still runs it, by addresses only.
#include <cstdint>
#include <string>
#include <vector>

namespace brindle::sim {

class ElfImage;

struct SourcePlace {
    uint32_t file = 0;  // index into LineTable::files()
    uint32_t line = 0;
};

// Code in [begin, end) generated for one source line.
struct LineRange {
    uint32_t begin = 0, end = 0;
    SourcePlace place;
};

// A function with code of its own (out-of-line), as the compiler described it.
struct SourceFunction {
    std::string name;
    uint32_t low = 0, high = 0;  // its code, [low, high)
    SourcePlace decl;            // where it is defined
};

class LineTable {
public:
    // Reads the line tables and function descriptions of every compilation unit. An image with no
    // debugging information gives an empty table; an unreadable file throws ImageError.
    static LineTable load(const std::string& elf_path);
    // The same, from the bytes the image was loaded from (a pipe or FIFO is not read twice).
    static LineTable load(const ElfImage& image);

    bool empty() const { return ranges_.empty(); }
    const std::vector<std::string>& files() const { return files_; }
    // Sorted by address; ranges do not overlap.
    const std::vector<LineRange>& ranges() const { return ranges_; }
    const std::vector<SourceFunction>& functions() const { return functions_; }

    // The line of the code at addr, or null where the table says nothing.
    const LineRange* at(uint32_t addr) const;

private:
    static LineTable read(std::string bytes);
    std::vector<std::string> files_;
    std::vector<LineRange> ranges_;
    std::vector<SourceFunction> functions_;
};

}  // namespace brindle::sim
