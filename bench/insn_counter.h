#pragma once
// Counts the instructions the core executes in exact mode, split by where they live: the image's own
// code (flash) or the ROM's service code, and the board cycles (core cycles, as the board's cycle
// model counts them) from start to stop. Counting is switched on and off by the measurement; the
// counter owns the board's per-instruction callback while it lives.
#include <cstdint>
#include <functional>

#include "sim/board.h"
#include "sim/periph/memory_map.h"

namespace brindle::bench {

struct InsnCount {
    uint64_t own = 0;     // instructions fetched from flash
    uint64_t rom = 0;     // instructions of ROM services
    uint64_t cycles = 0;  // board cycles from start to stop
    uint64_t total() const { return own + rom; }
    friend bool operator==(const InsnCount&, const InsnCount&) = default;
};

inline bool in_rom(uint32_t addr) { return sim::map::kRom.contains(addr); }

class InsnCounter {
public:
    // extra, when given, also sees every instruction (counted or not).
    explicit InsnCounter(sim::Board& board, std::function<void(uint32_t)> extra = {})
        : board_(board), extra_(std::move(extra)) {
        if (!board_.exact()) board_.set_exact(true);
        board_.on_instruction([this](uint32_t addr) {
            if (counting_) (in_rom(addr) ? count_.rom : count_.own)++;
            if (extra_) extra_(addr);
        });
    }
    ~InsnCounter() { board_.on_instruction({}); }
    InsnCounter(const InsnCounter&) = delete;
    InsnCounter& operator=(const InsnCounter&) = delete;

    void start() {
        count_ = {};
        counting_ = true;
        started_ = board_.now();
    }
    InsnCount stop() {
        counting_ = false;
        count_.cycles = board_.now() - started_;
        return count_;
    }
    bool counting() const { return counting_; }

private:
    sim::Board& board_;
    std::function<void(uint32_t)> extra_;
    bool counting_ = false;
    uint64_t started_ = 0;
    InsnCount count_;
};

}  // namespace brindle::bench
