#pragma once
// The debugger's breakpoints and watchpoints as it set them over the protocol, one ledger: each
// entry holds the board's point that carries it out, so removing one takes exactly that one away.
// A breakpoint counts its insertions of either kind (software and hardware requests share the
// board's one breakpoint at an address); a watchpoint is one entry per insertion, each with its
// own watch on the board.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/board.h"

namespace brindle::sim::gdb {

class Points {
public:
    // Bounds on what a debugger may set, far above what the core's own debug unit offers.
    static constexpr std::size_t kMaxBreakpoints = 256;
    static constexpr std::size_t kMaxWatchpoints = 32;

    // The watchpoint packets' types: Z2 write, Z3 read, Z4 access.
    enum class WatchKind : char { Write = '2', Read = '3', Access = '4' };

    explicit Points(Board& board) : board_(board) {}
    ~Points() { clear(); }
    Points(const Points&) = delete;
    Points& operator=(const Points&) = delete;

    // A software (Z0) or hardware (Z1) breakpoint at addr; false when there is no room for another
    // address. Removing one the debugger did not set is no error.
    bool insert_breakpoint(uint32_t addr, bool hard);
    void remove_breakpoint(uint32_t addr, bool hard);
    bool breakpoint_at(uint32_t addr) const { return breaks_.count(addr) != 0; }
    // Which kinds of breakpoint the debugger has at addr.
    bool soft_at(uint32_t addr) const;
    bool hard_at(uint32_t addr) const;

    // A watchpoint on [addr, addr + len); false when there is no room. Removal takes away one entry
    // of that range and kind (the one set first), if any; the others go on as they were.
    bool insert_watchpoint(uint32_t addr, uint32_t len, WatchKind kind);
    void remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind);
    // The stop reason for a hit, "watch", "rwatch" or "awatch", of the first watchpoint that
    // covers it in the order they were set; nullptr when none does.
    const char* reason_for(const Board::WatchHit& hit) const;

    // Everything the debugger set goes (the board runs on as if it had never been there).
    void clear();

private:
    struct Uses {
        int soft = 0, hard = 0;
    };
    struct Watch {
        uint32_t addr, len;
        WatchKind kind;
        Board::Watchpoint on_board;
    };
    Board& board_;
    std::map<uint32_t, Uses> breaks_;
    std::vector<Watch> watches_;
};

}  // namespace brindle::sim::gdb
