#include "sim/trace/execution_recorder.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>

#include "sim/board.h"
#include "sim/elf/line_table.h"
#include "sim/periph/memory_map.h"
#include "sim/trace/thumb_branches.h"

namespace brindle::sim {
namespace {

constexpr uint32_t kNoReturn = 1;   // a root frame returns nowhere (no code address is odd)
constexpr size_t kMaxNesting = 64;  // exception contexts kept; deeper ones reuse the innermost
constexpr size_t kMaxDepth = 1024;  // call depth kept; a deeper call replaces the innermost frame

std::string demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                    &std::free);
    return status == 0 && out ? std::string(out.get()) : name;
}

}  // namespace

void CoverageCounts::merge(const CoverageCounts& other) {
    for (const auto& [a, n] : other.instructions) instructions[a] += n;
    for (const auto& [a, b] : other.branches) {
        BranchCount& mine = branches[a];
        mine.taken += b.taken;
        mine.not_taken += b.not_taken;
        mine.span_end = std::max(mine.span_end, b.span_end);
    }
    for (const auto& [a, n] : other.entries) entries[a] += n;
}

std::vector<uint32_t> Profile::stack_of(uint32_t node) const {
    std::vector<uint32_t> s;
    for (uint32_t n = node; n != 0; n = nodes[n].parent) s.push_back(nodes[n].function);
    std::reverse(s.begin(), s.end());
    return s;
}

std::vector<uint64_t> Profile::inclusive() const {
    // A child is always made after its parent, so one backward pass adds every subtree up.
    std::vector<uint64_t> inc(nodes.size());
    for (size_t i = nodes.size(); i-- > 0;) {
        inc[i] += nodes[i].self;
        if (i != 0) inc[nodes[i].parent] += inc[i];
    }
    return inc;
}

ExecutionRecorder::ExecutionRecorder(Board& board, Grain grain, const LineTable* lines, bool follow_stacks)
    : board_(board), cache_(4096), contexts_(1), follow_stacks_(follow_stacks) {
    nodes_.push_back(ProfileNode{});  // the root
    index_functions();
    if (lines) find_it_blocks(*lines);
    auto fn = [this](uint32_t a, uint32_t s) { on_block(a, s); };
    if (grain == Grain::Block) {
        hooks_.push_back(board_.add_block_hook(fn));
    } else {
        hooks_.push_back(board_.add_code_hook(map::kFlash.base, map::kFlash.last(), fn));
        hooks_.push_back(board_.add_code_hook(map::kRom.base, map::kRom.last(), fn));
    }
    last_now_ = board_.now();
    last_warped_ = board_.warped_cycles();
}

void ExecutionRecorder::index_functions() {
    // The image's function symbols, then the ROM's service entries, each a function of its own.
    std::vector<const Symbol*> syms;
    for (const Symbol& s : board_.image().symbols())
        if (s.is_function && s.size > 0) syms.push_back(&s);
    std::stable_sort(syms.begin(), syms.end(), [](const Symbol* a, const Symbol* b) {
        if ((a->value & ~1u) != (b->value & ~1u)) return (a->value & ~1u) < (b->value & ~1u);
        return !a->is_local && b->is_local;  // of two names for one routine, the global one
    });
    named_ = !syms.empty();
    for (const Symbol* s : syms) {
        const uint32_t start = s->value & ~1u;
        if (!ranges_.empty() && functions_[ranges_.back().function].addr == start) continue;
        ranges_.push_back({start, start + s->size, static_cast<uint32_t>(functions_.size())});
        functions_.push_back({demangled(s->name), start});
    }
    rom_first_ = static_cast<uint32_t>(functions_.size());
    const auto& services = board_.rom().services();
    for (size_t i = 0; i < services.size(); ++i)
        functions_.push_back({services[i].name, Rom::kSlots + 4 * static_cast<uint32_t>(i)});
}

void ExecutionRecorder::find_it_blocks(const LineTable& lines) {
    for (const thumb::ConditionalSite& s : thumb::conditional_sites(board_.image(), lines)) {
        if (s.kind != thumb::Kind::It) continue;
        ItBlock& it = its_.emplace_back(ItBlock{s.addr, s.span_end, s.cond});
        hooks_.push_back(board_.add_code_hook(s.addr, s.addr, [this, &it](uint32_t, uint32_t) { on_it(it); }));
    }
}

void ExecutionRecorder::on_it(ItBlock& it) {
    // IT itself leaves the flags alone: what they say now decides which of its instructions run.
    if (thumb::condition_holds(it.cond, board_.reg(UC_ARM_REG_XPSR)))
        ++it.held;
    else
        ++it.failed;
}

int32_t ExecutionRecorder::function_of(uint32_t addr) const {
    if (board_.rom().slots().contains(addr)) return static_cast<int32_t>(rom_first_ + (addr - Rom::kSlots) / 4);
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), addr,
                               [](uint32_t a, const FunctionRange& r) { return a < r.begin; });
    if (it == ranges_.begin()) return -1;
    --it;
    return addr < it->end ? static_cast<int32_t>(it->function) : -1;
}

uint32_t ExecutionRecorder::function_entered_at(uint32_t addr) {
    const int32_t known = function_of(addr);
    if (known >= 0) return static_cast<uint32_t>(known);
    auto [it, added] = by_entry_.emplace(addr, static_cast<uint32_t>(functions_.size()));
    if (added) functions_.push_back({fmt::format("0x{:08x}", addr), addr});
    return it->second;
}

ExecutionRecorder::Block& ExecutionRecorder::block(uint32_t addr, uint32_t size) {
    const uint64_t key = (uint64_t{addr} << 32) | size;
    CacheSlot& slot = cache_[(addr >> 1) & (cache_.size() - 1)];
    if (slot.key == key) return *slot.block;
    Block*& b = block_index_[key];
    if (!b) {
        b = &blocks_.emplace_back();
        b->addr = addr;
        b->size = size;
        decode(*b);
    }
    slot = {key, b};
    return *b;
}

void ExecutionRecorder::decode(Block& b) {
    b.function = function_of(b.addr);
    b.starts_function = b.function >= 0 && functions_[static_cast<size_t>(b.function)].addr == b.addr;
    std::vector<uint8_t> code(b.size + 4, 0);
    board_.debug_read(b.addr, code.data(), b.size);
    thumb::Decoded d;
    for (uint32_t off = 0; off < b.size; off += d.len) {
        d = thumb::decode(b.addr + off, code.data() + off, b.size + 4 - off);
        b.last = b.addr + off;
        b.last_len = d.len;
    }
    if (d.kind == thumb::Kind::Call) b.end = End::Call;
    if (d.kind == thumb::Kind::CondBranch) {
        b.end = End::CondBranch;
        b.target = d.target;
    }
}

void ExecutionRecorder::on_block(uint32_t addr, uint32_t size) {
    if (size == 0) return;
    const uint64_t now = board_.now(), warped = board_.warped_cycles();
    if (now < last_now_ || warped < last_warped_) take_back(now, warped, addr, size);
    // The board charges a block whole when it starts; what its instructions add as they run (a
    // divide by its operands, a ROM service) and what idle warp skips of it come before the next
    // block's start. So the time up to this block's start belongs to the code that ran before, and
    // only the rest to this block. (Seen one instruction at a time, a block's later instructions
    // start before the last one seen: they get what is new. Exact mode charges every instruction as
    // it starts, and nothing after.)
    const uint64_t started = board_.exact() ? last_now_ : std::clamp(board_.block_started(), last_now_, now);
    const uint64_t skipped = warped - last_warped_;
    Context& c = contexts_.back();
    // Warp repeats the block that ran last (this one again, or the one the board stopped after).
    if (c.partial) {
        credit_partial_turn(*c.partial, addr);
        c.partial = nullptr;
    }
    if (c.last) credit_skipped(c, *c.last, skipped, addr);
    attribute(started - last_now_);
    last_now_ = now;
    last_warped_ = warped;
    Block& b = block(addr, size);
    b.cost = now - started;
    ++b.count;
    if (follow_stacks_)
        follow(c, b);
    else
        follow_flat(c, b);
    c.last = &b;
    attribute(now - started);
}

void ExecutionRecorder::take_back(uint64_t now, uint64_t warped, uint32_t addr, uint32_t size) {
    Context& c = contexts_.back();
    const uint64_t back = last_now_ - now;
    if (warped < last_warped_ || !c.last || c.frames.empty() || back > last_delta_) {
        // Board time went back further than the last block: the board was reset, and what ran
        // before does not lead here.
        contexts_.assign(1, Context{});
    } else {
        // A stop at the start of the last block (a breakpoint, a call into the image returning):
        // the board took back the time it had counted for it, and it runs again from here.
        c.last->cycles -= std::min(back, c.last->cycles);
        ProfileNode& node = nodes_[c.frames.back().node];
        node.self -= std::min(back, node.self);
        total_ -= std::min(back, total_);
        const bool again = size ? (c.last->addr == addr && c.last->size == size) : c.last->addr == (board_.pc() & ~1u);
        if (again && c.last->count) --c.last->count;
    }
    last_now_ = now;
    last_warped_ = warped;
}

void ExecutionRecorder::credit_skipped(Context& c, Block& b, uint64_t skipped, uint32_t next) {
    // Idle time-warp skips whole turns of a polling loop (one block run again and again): they count
    // as runs, exactly as if the board had run them one by one.
    if (!skipped || !b.cost) return;
    const uint64_t runs = skipped / b.cost;
    b.count += runs;
    const bool loops = b.end == End::CondBranch && b.target == b.addr;
    if (loops) b.taken += runs;
    // What is left over is part of a turn: warp stopped inside it, where an event falls, and the
    // core goes on from an instruction of it (now, or after an exception it takes there).
    if (loops && skipped % b.cost) {
        if (next)
            credit_partial_turn(b, next);
        else
            c.partial = &b;
    }
}

void ExecutionRecorder::credit_partial_turn(Block& loop, uint32_t next) {
    // The turn's first instructions ran, after the branch back to its start, as when the board runs
    // a turn only up to that instruction.
    if (next <= loop.addr || next >= loop.addr + loop.size) return;
    ++loop.taken;
    ++block(loop.addr, next - loop.addr).count;
}

bool ExecutionRecorder::count_exit(Block& prev, const Block& b) {
    const uint32_t next = prev.last + prev.last_len;
    if (prev.end == End::CondBranch) {
        if (b.addr == prev.target)
            ++prev.taken;
        else if (b.addr == next)
            ++prev.not_taken;
        return false;
    }
    return prev.end == End::Call && b.addr != next && !(b.addr >= prev.addr && b.addr < next);
}

void ExecutionRecorder::follow_flat(Context& c, Block& b) {
    Block* prev = c.last;
    if (!prev) {
        ++entries_[b.addr];
        return;
    }
    if (count_exit(*prev, b)) {
        ++entries_[b.addr];
        return;
    }
    if (b.starts_function && prev->function != b.function) ++entries_[b.addr];
}

void ExecutionRecorder::follow(Context& c, Block& b) {
    if (c.frames.empty()) return enter_root(c, b);
    if (Block* prev = c.last) {
        if (count_exit(*prev, b)) {
            const uint32_t next = prev->last + prev->last_len;  // where the call returns to
            const uint32_t f = b.function >= 0 ? static_cast<uint32_t>(b.function) : function_entered_at(b.addr);
            const uint32_t node = child(c.frames.back().node, f, prev->last);
            ++nodes_[node].calls;
            ++entries_[b.addr];
            if (c.frames.size() < kMaxDepth)
                c.frames.push_back({node, next});
            else
                c.frames.back() = {node, next};
            return;
        }
    }
    if (c.frames.size() > 1 && b.addr == c.frames.back().return_to) {
        // A return; a tail-called function returns for its caller too.
        while (c.frames.size() > 1 && b.addr == c.frames.back().return_to) c.frames.pop_back();
    } else if (b.function >= 0 && static_cast<uint32_t>(b.function) != function_of_frame(c.frames.back())) {
        // Arriving at a return address further up: the frames above it were left without a return
        // of their own (a routine that tail-called another, say).
        for (size_t i = c.frames.size(); i-- > 1;)
            if (c.frames[i].return_to == b.addr) {
                c.frames.resize(i);
                break;
            }
    }
    if (b.function >= 0 && static_cast<uint32_t>(b.function) != function_of_frame(c.frames.back())) retarget(c, b);
}

void ExecutionRecorder::enter_root(Context& c, Block& b) {
    const uint32_t f = b.function >= 0 ? static_cast<uint32_t>(b.function) : function_entered_at(b.addr);
    const uint32_t node = child(0, f, 0);
    ++nodes_[node].calls;
    ++entries_[b.addr];
    c.frames.push_back({node, kNoReturn});
}

void ExecutionRecorder::retarget(Context& c, Block& b) {
    const uint32_t f = static_cast<uint32_t>(b.function);
    if (b.starts_function) {
        // A branch to another function's entry without a call: a tail call (the reset handler going
        // on to the runtime, a handler ending in a jump to its worker). The callee shows under its
        // caller and returns where the caller would have.
        const uint32_t node = child(c.frames.back().node, f, c.last ? c.last->last : 0);
        ++nodes_[node].calls;
        ++entries_[b.addr];
        if (c.frames.size() < kMaxDepth)
            c.frames.push_back({node, c.frames.back().return_to});
        else
            c.frames.back().node = node;
        return;
    }
    // Into the middle of another function by a way not followed (a computed jump): the frame runs
    // that function from now on.
    Frame& top = c.frames.back();
    top.node = child(nodes_[top.node].parent, f, 0);
}

uint32_t ExecutionRecorder::child(uint32_t parent, uint32_t function, uint32_t call_site) {
    const uint64_t key = (uint64_t{parent} << 32) | function;
    auto [it, added] = children_.emplace(key, static_cast<uint32_t>(nodes_.size()));
    if (added) nodes_.push_back(ProfileNode{parent, function, 0, 0, call_site});
    return it->second;
}

void ExecutionRecorder::attribute(uint64_t cycles) {
    last_delta_ = cycles;
    total_ += cycles;
    Context& c = contexts_.back();
    if (!c.last || c.frames.empty()) {
        unplaced_ += cycles;
        return;
    }
    cycles += unplaced_;
    unplaced_ = 0;
    c.last->cycles += cycles;
    nodes_[c.frames.back().node].self += cycles;
}

void ExecutionRecorder::settle_time() {
    const uint64_t now = board_.now(), warped = board_.warped_cycles();
    if (now < last_now_ || warped < last_warped_) take_back(now, warped, 0, 0);  // 0: look where the core is
    Context& c = contexts_.back();
    if (c.last) credit_skipped(c, *c.last, warped - last_warped_);
    attribute(now - last_now_);
    last_now_ = now;
    last_warped_ = warped;
}

void ExecutionRecorder::settle() {
    settle_time();
    note_resting_loop();
}

void ExecutionRecorder::note_resting_loop() {
    // A core resting in a branch to itself (a terminal handler, the loop after main) runs it for
    // ever, but the board never lets it: it stops the run there, or jumps board time ahead. The loop
    // has run all the same; it counts once, with the time since the code before it.
    if (board_.parked() == Parked::No) return;
    const uint32_t pc = board_.pc() & ~1u;
    Context& c = contexts_.back();
    if (c.last && c.last->addr == pc) return;  // seen running
    uint16_t hw = 0;
    board_.debug_read(pc, &hw, 2);
    Block& b = block(pc, thumb::length(hw));
    ++b.count;
    if (follow_stacks_)
        follow(c, b);
    else
        follow_flat(c, b);
    c.last = &b;
    if (unplaced_ && !c.frames.empty()) {
        // What waited for a place (the entry into the handler) goes to it.
        b.cycles += unplaced_;
        nodes_[c.frames.back().node].self += unplaced_;
        unplaced_ = 0;
    }
}

void ExecutionRecorder::exception(unsigned, bool enter) {
    // Cycles so far belong to the code that was running; from here on, to the handler (on entry) or
    // to the code it returns to.
    settle_time();
    if (enter) {
        if (contexts_.size() < kMaxNesting)
            contexts_.emplace_back();
        else
            contexts_.back() = Context{};
    } else if (contexts_.size() > 1) {
        contexts_.pop_back();
    }
}

CoverageCounts ExecutionRecorder::coverage() const {
    CoverageCounts out;
    std::vector<uint8_t> code;
    for (const Block& b : blocks_) {
        if (b.count == 0) continue;
        code.assign(b.size + 2, 0);
        board_.debug_read(b.addr, code.data(), b.size);
        for (uint32_t off = 0; off < b.size;) {
            out.instructions[b.addr + off] += b.count;
            off += thumb::length(static_cast<uint16_t>(code[off] | (code[off + 1] << 8)));
        }
        if (b.end == End::CondBranch) {
            BranchCount& br = out.branches[b.last];
            br.taken += b.taken;
            br.not_taken += b.not_taken;
        }
    }
    for (const ItBlock& it : its_) {
        if (!it.held && !it.failed) continue;
        BranchCount& br = out.branches[it.addr];
        br.taken += it.held;
        br.not_taken += it.failed;
        br.span_end = it.span_end;
    }
    for (const auto& [a, n] : entries_) out.entries[a] += n;
    return out;
}

Profile ExecutionRecorder::profile() const {
    Profile p;
    p.functions = functions_;
    p.nodes = nodes_;
    p.nodes[0].self = unplaced_;
    p.total = total_;
    p.named = named_;
    std::vector<uint8_t> code;
    std::vector<uint32_t> insns;
    for (const Block& b : blocks_) {
        if (b.cycles == 0 || b.function < 0) continue;
        code.assign(b.size + 2, 0);
        board_.debug_read(b.addr, code.data(), b.size);
        insns.clear();
        for (uint32_t off = 0; off < b.size;) {
            insns.push_back(b.addr + off);
            off += thumb::length(static_cast<uint16_t>(code[off] | (code[off + 1] << 8)));
        }
        const uint64_t share = b.cycles / insns.size();
        for (size_t i = 0; i < insns.size(); ++i) {
            p.cycles_at[insns[i]] += share + (i == 0 ? b.cycles % insns.size() : 0);
            p.function_at[insns[i]] = static_cast<uint32_t>(b.function);
        }
    }
    return p;
}

}  // namespace brindle::sim
