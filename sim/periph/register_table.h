#pragma once
// A model's registers as data: each register's offset, name, value out of reset and the bits a
// write stores, with a hook only where an access does more than store or return the value (a
// timer that starts counting, a write-one-to-clear status, a data register that moves bytes).
// The table holds the stored values; the model keeps only the state that is not a register.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brindle::sim {

// A register as access logs and the debugger's listing name it, by its offset in the block.
struct RegisterInfo {
    uint32_t offset;
    std::string name;
    bool operator==(const RegisterInfo&) const = default;
};

// A field of a register: width bits from bit shift up.
struct Field {
    unsigned shift, width;
    constexpr uint32_t mask() const { return (width >= 32 ? ~0u : (1u << width) - 1) << shift; }
    constexpr uint32_t get(uint32_t word) const { return (word & mask()) >> shift; }
    // The field holding value (bits beyond its width dropped), in place in a word.
    constexpr uint32_t of(uint32_t value) const { return (value << shift) & mask(); }
};

template <class Model>
struct RegisterRow {
    uint32_t offset;
    const char* name;
    uint32_t reset = 0;
    uint32_t writable = 0;  // bits a write stores; the others keep their value
    // What a read returns when it is not the stored value (a running count, a status masked by its
    // enables). Reads through the table have no side effects, so the debugger can use them too.
    uint32_t (Model::*on_read)() const = nullptr;
    // Runs after the writable bits are stored, with the value as written and the stored value
    // from before the write.
    void (Model::*on_write)(uint32_t written, uint32_t before) = nullptr;
};

template <class Model>
class RegisterTable {
public:
    using Row = RegisterRow<Model>;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit RegisterTable(std::span<const Row> rows) : rows_(rows), values_(rows.size()) {
        // Each word offset's row, worked out once: models look their registers up on every access.
        uint32_t last = 0;
        for (const Row& r : rows_) last = std::max(last, r.offset);
        index_.assign(last / 4 + 1, kNoRow);
        for (std::size_t i = rows_.size(); i-- > 0;)
            if (rows_[i].offset % 4 == 0) index_[rows_[i].offset / 4] = static_cast<uint16_t>(i);
        reset();
    }

    void reset() {
        for (std::size_t i = 0; i < rows_.size(); ++i) values_[i] = rows_[i].reset;
    }

    std::size_t find(uint32_t offset) const {
        if (offset % 4 || offset / 4 >= index_.size()) return npos;
        const uint16_t i = index_[offset / 4];
        return i == kNoRow ? npos : i;
    }

    // The register's name, or nullptr where the block has no register.
    const char* name(uint32_t offset) const {
        const std::size_t i = find(offset);
        return i == npos ? nullptr : rows_[i].name;
    }
    // The same, empty where the block has no register.
    std::string label(uint32_t offset) const {
        const char* n = name(offset);
        return n ? n : "";
    }
    // Every register, in the table's order.
    std::vector<RegisterInfo> list() const {
        std::vector<RegisterInfo> out;
        for (const Row& r : rows_) out.push_back({r.offset, r.name});
        return out;
    }

    // An access by the firmware (or the ROM acting for it). Offsets with no register read as 0
    // and ignore writes.
    uint32_t read(const Model& model, uint32_t offset) const {
        const std::size_t i = find(offset);
        if (i == npos) return 0;
        return rows_[i].on_read ? (model.*rows_[i].on_read)() : values_[i];
    }
    void write(Model& model, uint32_t offset, uint32_t value) {
        const std::size_t i = find(offset);
        if (i == npos) return;
        const Row& row = rows_[i];
        const uint32_t before = values_[i];
        values_[i] = (before & ~row.writable) | (value & row.writable);
        if (row.on_write) (model.*row.on_write)(value, before);
    }

    // The stored value as the hardware side sees and sets it (a capture latching a count, an
    // event raising a status bit): no writable mask, no hooks.
    uint32_t get(uint32_t offset) const {
        const std::size_t i = find(offset);
        return i == npos ? 0 : values_[i];
    }
    void set(uint32_t offset, uint32_t value) {
        const std::size_t i = find(offset);
        if (i != npos) values_[i] = value;
    }

    std::span<const Row> rows() const { return rows_; }

private:
    static constexpr uint16_t kNoRow = 0xFFFF;
    std::span<const Row> rows_;
    std::vector<uint32_t> values_;
    std::vector<uint16_t> index_;  // by word offset: the row there, or kNoRow
};

}  // namespace brindle::sim
