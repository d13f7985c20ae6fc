#pragma once
// Follows what the core executes, at the cost of one block hook: how often each stretch of code ran
// (line coverage), which way every conditional branch and IT block went (branch coverage), and where
// board time went by call stack (a profile). Calls are the branch-with-link instructions, returns are
// arrivals at a return address on the recorded stack, and exception entry and return switch to a stack
// of the handler's own, so a handler's cycles never count towards the code it interrupted.
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/cpu/core.h"

namespace brindle::sim {

class Board;
class LineTable;

// Outcomes of one conditional branch or IT block: taken (the condition held) or not.
struct BranchCount {
    uint64_t taken = 0, not_taken = 0;
    uint32_t span_end = 0;  // for an IT block: the end of the instructions it makes conditional
    bool operator==(const BranchCount&) const = default;
};

// What ran, by address; counts of several runs add up.
struct CoverageCounts {
    std::map<uint32_t, uint64_t> instructions;  // instruction address -> times it ran
    std::map<uint32_t, BranchCount> branches;   // branch or IT instruction address -> outcomes
    std::map<uint32_t, uint64_t> entries;       // function entry address -> times entered
    void merge(const CoverageCounts& other);
    bool operator==(const CoverageCounts&) const = default;
};

struct ProfileFunction {
    std::string name;
    uint32_t addr = 0;  // entry address
};

// A calling context: a function reached through the chain of its parents. Node 0 is the root,
// with no function; the first node of a stack is a root function (the reset path or a handler).
struct ProfileNode {
    uint32_t parent = 0;
    uint32_t function = 0;
    uint64_t self = 0;       // cycles spent in this function in this context
    uint64_t calls = 0;      // times this context was entered
    uint32_t call_site = 0;  // address of the call instruction that first entered it (0: none)
};

struct Profile {
    std::vector<ProfileFunction> functions;
    std::vector<ProfileNode> nodes;
    // Cycles by instruction address, for code whose function the image names; each block's cycles are
    // shared out over its instructions.
    std::map<uint32_t, uint64_t> cycles_at;
    std::map<uint32_t, uint32_t> function_at;  // for the addresses above: the function's index
    uint64_t total = 0;                        // every cycle recorded: the sum of all nodes' self
    bool named = true;                         // false: the image has no symbols, functions go by address

    // The node's stack from its root function down, as function indexes.
    std::vector<uint32_t> stack_of(uint32_t node) const;
    // Self cycles plus those of every context below.
    std::vector<uint64_t> inclusive() const;
};

class ExecutionRecorder {
public:
    // Block: one hook per translated block (the normal, fast way). Instruction: one per instruction,
    // for runs where the board itself stops at any instruction (a debugger attached).
    enum class Grain { Block, Instruction };

    // Starts recording at the board's current time. With the image's line table, IT blocks are
    // followed too (their instructions are found from it). Hooks are removed with the recorder.
    // Without call stacks (follow_stacks false) it keeps only what coverage needs, and needs no
    // exception events to stay right.
    ExecutionRecorder(Board& board, Grain grain, const LineTable* lines = nullptr, bool follow_stacks = true);
    ExecutionRecorder(const ExecutionRecorder&) = delete;
    ExecutionRecorder& operator=(const ExecutionRecorder&) = delete;

    // The board reports exception entry and return to one observer; its owner passes them on here.
    void exception(unsigned exception, bool enter);

    // Counts board time up to now (call at the end of the run, before reading the results), and a
    // loop the core rests in (a terminal handler's) as having run.
    void settle();

    CoverageCounts coverage() const;
    Profile profile() const;
    uint64_t total_cycles() const { return total_; }

private:
    enum class End : uint8_t { Plain, Call, CondBranch };
    struct Block {
        uint32_t addr = 0, size = 0;
        uint64_t count = 0, cycles = 0;
        uint64_t cost = 0;                  // board time of its latest run
        uint64_t taken = 0, not_taken = 0;  // for End::CondBranch
        int32_t function = -1;              // the function the image puts it in; -1: unknown
        bool starts_function = false;
        End end = End::Plain;
        uint32_t last = 0, last_len = 0;  // its last instruction
        uint32_t target = 0;              // where its conditional branch goes when taken
    };
    struct Frame {
        uint32_t node;
        uint32_t return_to;
    };
    struct Context {
        std::vector<Frame> frames;
        Block* last = nullptr;
        Block* partial = nullptr;  // a loop idle warp stopped inside, where the core goes on later
    };
    struct ItBlock {
        uint32_t addr, span_end;
        unsigned cond;
        uint64_t held = 0, failed = 0;
    };
    struct FunctionRange {
        uint32_t begin, end;
        uint32_t function;
    };

    void on_block(uint32_t addr, uint32_t size);
    void on_it(ItBlock& it);
    Block& block(uint32_t addr, uint32_t size);
    void decode(Block& b);
    void follow(Context& c, Block& b);
    void follow_flat(Context& c, Block& b);
    // Counts how `prev` was left for `b` (its conditional branch taken or not); true when it was
    // left by a call that entered `b`.
    bool count_exit(Block& prev, const Block& b);
    void enter_root(Context& c, Block& b);
    void retarget(Context& c, Block& b);
    uint32_t child(uint32_t parent, uint32_t function, uint32_t call_site);
    int32_t function_of(uint32_t addr) const;
    uint32_t function_entered_at(uint32_t addr);
    uint32_t function_of_frame(const Frame& f) const { return nodes_[f.node].function; }
    void index_functions();
    void find_it_blocks(const LineTable& lines);
    void attribute(uint64_t cycles);
    void settle_time();
    void note_resting_loop();
    // next: where the core goes on (0: not known yet; the next block this context runs says).
    void credit_skipped(Context& c, Block& b, uint64_t skipped, uint32_t next = 0);
    void credit_partial_turn(Block& loop, uint32_t next);
    void take_back(uint64_t now, uint64_t warped, uint32_t addr, uint32_t size);

    Board& board_;
    std::vector<Core::Hook> hooks_;
    std::deque<Block> blocks_;
    std::unordered_map<uint64_t, Block*> block_index_;
    struct CacheSlot {
        uint64_t key = ~0ull;
        Block* block = nullptr;
    };
    std::vector<CacheSlot> cache_;
    std::deque<ItBlock> its_;
    std::vector<Context> contexts_;

    std::vector<ProfileFunction> functions_;
    std::vector<FunctionRange> ranges_;
    std::unordered_map<uint32_t, uint32_t> by_entry_;  // functions known only by an entry address
    uint32_t rom_first_ = 0;                           // index of the first ROM service's function
    std::vector<ProfileNode> nodes_;
    std::unordered_map<uint64_t, uint32_t> children_;
    std::unordered_map<uint32_t, uint64_t> entries_;
    bool named_ = true;
    bool follow_stacks_ = true;

    uint64_t last_now_ = 0, last_warped_ = 0, total_ = 0, unplaced_ = 0;
    uint64_t last_delta_ = 0;  // the cycles given to the last block
};

}  // namespace brindle::sim
