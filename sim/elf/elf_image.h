#pragma once
// A firmware image read from an ELF file: its loadable segments at their load addresses, its
// entry point and its symbol table (functions and objects by name, locals included, so the
// board can find routines such as the terminal exception handlers).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::sim {

struct Segment {
    uint32_t load_addr = 0;      // physical (load) address: where the bytes sit in flash
    uint32_t virt_addr = 0;      // where the segment runs
    uint32_t mem_size = 0;       // bytes in memory; beyond the file bytes it is zero-filled
    std::vector<uint8_t> bytes;  // the file contents of the segment
};

// The main stack's block as the image's link laid it out: [low, top).
struct StackRange {
    uint32_t low = 0;
    uint32_t top = 0;
};

struct Symbol {
    std::string name;
    uint32_t value = 0;  // for functions, bit 0 is the Thumb bit as the ELF records it
    uint32_t size = 0;
    bool is_function = false;
    bool is_local = false;
};

class ElfImage {
public:
    // Throws ImageError naming the path and the problem.
    static ElfImage load(const std::string& path);
    // An image of flash contents only (a raw binary, Intel hex): no symbols.
    static ElfImage from_flash(std::string path, uint32_t entry, std::vector<Segment> segments);

    const std::string& path() const { return path_; }
    // The file's bytes as read at load (empty for a flash-only image), for readers of its other
    // sections, such as the DWARF line tables: the file itself is never opened twice.
    const std::string& file() const { return file_ ? *file_ : kNoFile; }
    uint32_t entry() const { return entry_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }

    std::optional<Symbol> find(std::string_view name) const;
    // Address of a symbol with the Thumb bit cleared; throws ImageError when absent.
    uint32_t address_of(std::string_view name) const;
    // The stack block from the link's symbols (its top and its size), when the image has them.
    std::optional<StackRange> stack() const;
    // The function symbol containing addr, for reports ("FaultISR", "main+0x1a").
    std::string describe(uint32_t addr) const;

private:
    static inline const std::string kNoFile;
    std::string path_;
    std::shared_ptr<const std::string> file_;
    uint32_t entry_ = 0;
    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;
    std::map<std::string, size_t, std::less<>> by_name_;
};

}  // namespace brindle::sim
