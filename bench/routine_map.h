#pragma once
// Which routine of an image an address belongs to: the function symbol that starts at or before it
// (hand-written library routines often carry no size, so the nearest start is taken).
#include <cstdint>
#include <iterator>
#include <map>
#include <string>

#include "sim/elf/elf_image.h"

namespace brindle::bench {

class RoutineMap {
public:
    explicit RoutineMap(const sim::ElfImage& image) {
        for (const auto& s : image.symbols())
            if (s.is_function) starts_.emplace(s.value & ~1u, s.name);
    }
    // Start address of the routine holding addr, or addr itself when no routine starts before it.
    uint32_t start_of(uint32_t addr) const {
        auto it = starts_.upper_bound(addr);
        return it == starts_.begin() ? addr : std::prev(it)->first;
    }
    std::string name_of_start(uint32_t start) const {
        auto it = starts_.find(start);
        return it == starts_.end() ? "?" : it->second;
    }

private:
    std::map<uint32_t, std::string> starts_;
};

}  // namespace brindle::bench
