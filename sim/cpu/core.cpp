#include "sim/cpu/core.h"

#include <fmt/format.h>
#include <unordered_map>
#include <utility>

#include "sim/cpu/armv7m.h"
#include "sim/errors.h"

namespace brindle::sim {
namespace {
// What one translation takes of the buffer, from above: its descriptor, entry, exits and block hook,
// and the code of each guest instruction with a code hook on it (as exact mode has). Measured: the
// firmware's translations at 100 kHz take about 520 bytes each, 2.7 instructions on average; these
// figures count each at about twice that.
constexpr uint64_t kTranslationBytes = 512;
constexpr uint64_t kInsnBytes = 256;
// Does nothing on UC_ERR_OK; otherwise the error text joins the step's name with Unicorn's own
// wording for the code.
void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw EmulatorError(fmt::format("emulator: {}: {}", what, uc_strerror(e)));
}
}  // namespace

// The callables a hook or a memory-mapped region invokes; their addresses are handed to Unicorn as
// user data. A region's live as long as the core, a hook's as long as the hook.
struct Core::Callbacks {
    Core* core;
    MmioRead rd;
    MmioWrite wr;
    CodeHook code;
    IntrHook intr;
    MemHook mem;
    InvalidAccessHook invalid = {};
};

// No exception may unwind through the emulator's C frames: a hook that throws has its error
// recorded and the run stopped, and start() rethrows it to the caller.
void Core::fail_in_hook() {
    // A hook may fail again before the run has really ended; the first error is the one start()
    // reports.
    if (!hook_error_) hook_error_ = std::current_exception();
    uc_emu_stop(uc_);
}

namespace {
// Common body of the callbacks that return nothing. The user pointer must be a Callbacks; the raw
// contexts have another layout and do their own catching.
template <class F>
void guarded(void* user, F&& call) {
    auto* cb = static_cast<Core::Callbacks*>(user);
    try {
        call(*cb);
    } catch (...) {
        cb->core->fail_in_hook();
    }
}
}  // namespace

// The engine as the handles of its hooks see it: alive exactly as long as the core, reached only
// through weak references, so a handle that outlives the core finds it gone instead of calling
// into a closed engine. It owns what each hook calls, freed when the hook is removed (a removal
// during a run, perhaps by the hook itself, frees it when the run has ended).
struct Core::Engine {
    uc_engine* uc;
    unsigned runs = 0;
    std::unordered_map<uc_hook, Owned> callables;
    std::vector<Owned> retired;

    void remove(uc_hook h) noexcept {
        uc_hook_del(uc, h);  // the emulator calls a removed hook no more, even in this run
        auto it = callables.find(h);
        if (it == callables.end()) return;
        if (runs) {
            try {
                retired.push_back(std::move(it->second));
            } catch (...) {
                it->second.release();  // no room to defer: leak it rather than free it mid-call
            }
        }
        callables.erase(it);
    }
};

namespace {
template <class T>
std::unique_ptr<void, void (*)(void*)> owned(T* p) {
    return {p, [](void* q) { delete static_cast<T*>(q); }};
}
}  // namespace

Core::Core(uint32_t translation_buffer_bytes) : buffer_bytes_(translation_buffer_bytes) {
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
    // Selecting the CPU model must be the very first control call on a new engine; the buffer's
    // size is taken when the engine starts up, at its first use.
    uc_err e = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4);
    if (e == UC_ERR_OK) e = uc_ctl_set_tcg_buffer_size(uc_, translation_buffer_bytes);
    // Told of every translation the emulator makes (as the edge into a block made afresh).
    auto made = +[](uc_engine*, uc_tb* tb, uc_tb*, void* user) {
        auto* core = static_cast<Core*>(user);
        ++core->translations_;
        core->buffer_estimate_ += kTranslationBytes + uint64_t{tb->icount} * kInsnBytes;
    };
    if (e == UC_ERR_OK)
        e = uc_hook_add(uc_, &translation_hook_, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(made), this, 1, 0);
    if (e != UC_ERR_OK) {
        uc_close(uc_);
        check(e, "set up the Cortex-M4");
    }
    try {
        engine_ = std::make_shared<Engine>(Engine{uc_, 0, {}, {}});
    } catch (...) {
        uc_close(uc_);
        throw;
    }
}

Core::~Core() {
    // The hooks' handles see the engine gone from here on, whenever they end.
    engine_.reset();
    if (uc_) uc_close(uc_);
}

Core::Callbacks* Core::keep(std::unique_ptr<Callbacks> cb) {
    // The vector may move its unique_ptrs as it grows, but the Callbacks they point to stay put,
    // so the address given to Unicorn remains valid.
    callbacks_.push_back(std::move(cb));
    return callbacks_.back().get();
}

// Unicorn wants both the address and the size in multiples of 4 KiB and refuses a region that
// overlaps a mapped one; either ends in an EmulatorError.
void Core::map(uint32_t addr, uint32_t size, uint32_t perms) { check(uc_mem_map(uc_, addr, size, perms), "map"); }

void Core::map_mmio(uint32_t addr, uint32_t size, MmioRead rd, MmioWrite wr) {
    auto* cb = keep(std::make_unique<Callbacks>(Callbacks{this, std::move(rd), std::move(wr), {}, {}, {}}));
    auto r = +[](uc_engine*, uint64_t off, unsigned sz, void* u) -> uint64_t {
        auto* cb = static_cast<Callbacks*>(u);
        // Written out instead of using guarded(), which has no way to pass a return value back.
        try {
            return cb->rd(static_cast<uint32_t>(off), sz);
        } catch (...) {
            cb->core->fail_in_hook();
            // Unicorn needs some value to return to the guest; the caller of start() gets the
            // exception instead of a result.
            return 0;
        }
    };
    auto w = +[](uc_engine*, uint64_t off, unsigned sz, uint64_t v, void* u) {
        guarded(u, [&](Callbacks& cb) { cb.wr(static_cast<uint32_t>(off), sz, static_cast<uint32_t>(v)); });
    };
    // The context goes in twice, since Unicorn keeps separate user data for the read and the write
    // callback.
    check(uc_mmio_map(uc_, addr, size, r, cb, w, cb), "map mmio");
}

namespace {
// Context of the plain-pointer register callbacks. The core owns this struct but not ctx, which
// the caller must keep alive as long as the region can be accessed.
struct RawMmio {
    Core* core;
    Core::RawMmioRead rd;
    Core::RawMmioWrite wr;
    void* ctx;
};
struct RawCode {
    Core* core;
    Core::RawCodeHook fn;
    void* ctx;
};
}  // namespace

void Core::map_mmio(uint32_t addr, uint32_t size, RawMmioRead rd, RawMmioWrite wr, void* ctx) {
    auto* raw = new RawMmio{this, rd, wr, ctx};
    // raw_ holds contexts of different types as void pointers, so each entry brings a deleter that
    // casts back to the real type.
    raw_.emplace_back(raw, [](void* p) { delete static_cast<RawMmio*>(p); });
    auto r = +[](uc_engine*, uint64_t off, unsigned sz, void* u) -> uint64_t {
        auto* m = static_cast<RawMmio*>(u);
        try {
            return m->rd(m->ctx, static_cast<uint32_t>(off), sz);
        } catch (...) {
            m->core->fail_in_hook();
            return 0;
        }
    };
    auto w = +[](uc_engine*, uint64_t off, unsigned sz, uint64_t v, void* u) {
        auto* m = static_cast<RawMmio*>(u);
        try {
            m->wr(m->ctx, static_cast<uint32_t>(off), sz, static_cast<uint32_t>(v));
        } catch (...) {
            m->core->fail_in_hook();
        }
    };
    check(uc_mmio_map(uc_, addr, size, r, raw, w, raw), "map mmio");
}

void Core::protect(uint32_t addr, uint32_t size, uint32_t perms) {
    check(uc_mem_protect(uc_, addr, size, perms), "protect memory");
}

void Core::write(uint32_t addr, const void* data, size_t len) {
    check(uc_mem_write(uc_, addr, data, len), "write memory");
}
void Core::read(uint32_t addr, void* data, size_t len) const {
    check(uc_mem_read(uc_, addr, data, len), "read memory");
}
uint32_t Core::read32(uint32_t addr) const {
    // The bytes are copied as they lie in guest memory, which is little-endian here, so the result
    // is right on a little-endian host.
    uint32_t v = 0;
    read(addr, &v, 4);
    return v;
}
void Core::write32(uint32_t addr, uint32_t value) { write(addr, &value, 4); }

// The emulator reads and writes the stack pointers, the mask registers and CONTROL through the
// helpers of the MRS and MSR instructions, which apply the running code's privilege: in
// unprivileged thread mode its reads give zero and its writes are dropped. The board's accesses
// are the hardware's own (stacking, unstacking, the masks the exception unit weighs): they are
// made with the core in handler mode for the moment of the access, which is privileged whatever
// CONTROL.nPRIV says. Changing IPSR swaps the stack pointers as a change of mode does, and back.
namespace {
using armv7m::control::kNPriv;
using armv7m::xpsr::kIpsrMask;

bool privilege_checked(int id) {
    switch (id) {
        case UC_ARM_REG_MSP:
        case UC_ARM_REG_PSP:
        case UC_ARM_REG_PRIMASK:
        case UC_ARM_REG_BASEPRI:
        case UC_ARM_REG_BASEPRI_MAX:
        case UC_ARM_REG_FAULTMASK:
        case UC_ARM_REG_CONTROL: return true;
        default: return false;
    }
}

uint32_t raw_reg(uc_engine* uc, int id) {
    uint32_t v = 0;
    check(uc_reg_read(uc, id, &v), "read register");
    return v;
}
void raw_set_reg(uc_engine* uc, int id, uint32_t v) { check(uc_reg_write(uc, id, &v), "write register"); }

// Thread mode with CONTROL.nPRIV set (CONTROL itself is readable at any privilege).
bool unprivileged(uc_engine* uc) {
    int ids[] = {UC_ARM_REG_IPSR, UC_ARM_REG_CONTROL};  // in one call: asked on every stack pointer access
    uint32_t v[2] = {};
    void* ptrs[] = {&v[0], &v[1]};
    check(uc_reg_read_batch(uc, ids, ptrs, 2), "read registers");
    return !(v[0] & kIpsrMask) && (v[1] & kNPriv);
}

template <class F>
void in_handler_mode(uc_engine* uc, F&& access) {
    const uint32_t ipsr = raw_reg(uc, UC_ARM_REG_IPSR);
    raw_set_reg(uc, UC_ARM_REG_IPSR, 1);
    access();
    raw_set_reg(uc, UC_ARM_REG_IPSR, ipsr);
}

// CONTROL reads the same at any privilege; the others read as zero to unprivileged code.
bool read_checked(int id) { return privilege_checked(id) && id != UC_ARM_REG_CONTROL; }
}  // namespace

uint32_t Core::reg(int id) const {
    if (read_checked(id) && unprivileged(uc_)) {
        uint32_t v = 0;
        in_handler_mode(uc_, [&] { v = raw_reg(uc_, id); });
        return v;
    }
    return raw_reg(uc_, id);
}
void Core::regs(const int* ids, uint32_t* values, int n) const {
    n = n < 32 ? n : 32;
    bool checked = false;
    for (int i = 0; i < n; ++i) checked = checked || read_checked(ids[i]);
    if (checked && unprivileged(uc_)) {
        // The others (the stack pointer, IPSR) are read in the mode the core is in.
        for (int i = 0; i < n; ++i)
            if (!read_checked(ids[i])) values[i] = raw_reg(uc_, ids[i]);
        in_handler_mode(uc_, [&] {
            for (int i = 0; i < n; ++i)
                if (read_checked(ids[i])) values[i] = raw_reg(uc_, ids[i]);
        });
        return;
    }
    void* ptrs[32];
    for (int i = 0; i < n; ++i) ptrs[i] = &values[i];
    check(uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, n), "read registers");
}

void Core::set_reg(int id, uint32_t value) {
    if (!privilege_checked(id) || !unprivileged(uc_)) return raw_set_reg(uc_, id, value);
    if (id != UC_ARM_REG_CONTROL) return in_handler_mode(uc_, [&] { raw_set_reg(uc_, id, value); });
    // CONTROL.SPSEL is written only in thread mode: nPRIV is cleared in handler mode first, then
    // the whole register is written by (now privileged) thread mode.
    in_handler_mode(uc_, [&] { raw_set_reg(uc_, id, raw_reg(uc_, id) & ~kNPriv); });
    raw_set_reg(uc_, id, value);
}
void Core::set_regs(const int* ids, const uint32_t* values, int n) {
    n = n < 32 ? n : 32;
    for (int i = 0; i < n; ++i) {
        if (privilege_checked(ids[i])) {
            for (int k = 0; k < n; ++k) set_reg(ids[k], values[k]);
            return;
        }
    }
    void* ptrs[32];
    for (int i = 0; i < n; ++i) ptrs[i] = const_cast<uint32_t*>(&values[i]);
    check(uc_reg_write_batch(uc_, const_cast<int*>(ids), ptrs, n), "write registers");
}

Core::Hook& Core::Hook::operator=(Hook&& o) noexcept {
    if (this != &o) {
        release();
        engine_ = std::move(o.engine_);
        o.engine_.reset();
        h_ = o.h_;
    }
    return *this;
}
Core::Hook::~Hook() { release(); }
void Core::Hook::release() noexcept {
    if (auto engine = engine_.lock()) engine->remove(h_);
    engine_.reset();
}

Core::Hook Core::add_hook(int type, void* fn, Owned callable, uint64_t begin, uint64_t end, const char* what) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, type, fn, callable.get(), begin, end), what);
    try {
        engine_->callables.emplace(h, std::move(callable));
    } catch (...) {
        uc_hook_del(uc_, h);
        throw;
    }
    return Hook(engine_, h);
}

Core::Hook Core::add_code_hook(uint32_t begin, uint32_t end, CodeHook fn) {
    auto f = +[](uc_engine*, uint64_t a, uint32_t s, void* u) {
        guarded(u, [&](Callbacks& cb) { cb.code(static_cast<uint32_t>(a), s); });
    };
    return add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(f), owned(new Callbacks{this, {}, {}, std::move(fn), {}, {}}),
                    begin, end, "add code hook");
}

Core::Hook Core::add_block_hook(CodeHook fn) {
    auto f = +[](uc_engine*, uint64_t a, uint32_t s, void* u) {
        guarded(u, [&](Callbacks& cb) { cb.code(static_cast<uint32_t>(a), s); });
    };
    return add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(f),
                    owned(new Callbacks{this, {}, {}, std::move(fn), {}, {}}), 1, 0, "add block hook");
}

Core::Hook Core::add_block_hook(RawCodeHook fn, void* ctx) {
    auto f = +[](uc_engine*, uint64_t a, uint32_t s, void* u) {
        auto* c = static_cast<RawCode*>(u);
        try {
            c->fn(c->ctx, static_cast<uint32_t>(a), s);
        } catch (...) {
            c->core->fail_in_hook();
        }
    };
    return add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(f), owned(new RawCode{this, fn, ctx}), 1, 0,
                    "add block hook");
}

Core::Hook Core::add_intr_hook(IntrHook fn) {
    auto f = +[](uc_engine*, uint32_t intno, void* u) { guarded(u, [&](Callbacks& cb) { cb.intr(intno); }); };
    return add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(f), owned(new Callbacks{this, {}, {}, {}, std::move(fn), {}}),
                    1, 0, "add interrupt hook");
}

Core::Hook Core::add_mem_write_hook(uint32_t begin, uint32_t end, MemHook fn) {
    auto f = +[](uc_engine*, uc_mem_type, uint64_t a, int sz, int64_t v, void* u) {
        guarded(u, [&](Callbacks& cb) {
            cb.mem(static_cast<uint32_t>(a), static_cast<unsigned>(sz), static_cast<uint32_t>(v));
        });
    };
    return add_hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(f),
                    owned(new Callbacks{this, {}, {}, {}, {}, std::move(fn)}), begin, end, "add write hook");
}

Core::Hook Core::add_mem_read_hook(uint32_t begin, uint32_t end, MemHook fn) {
    auto f = +[](uc_engine*, uc_mem_type, uint64_t a, int sz, int64_t v, void* u) {
        guarded(u, [&](Callbacks& cb) {
            cb.mem(static_cast<uint32_t>(a), static_cast<unsigned>(sz), static_cast<uint32_t>(v));
        });
    };
    return add_hook(UC_HOOK_MEM_READ, reinterpret_cast<void*>(f),
                    owned(new Callbacks{this, {}, {}, {}, {}, std::move(fn)}), begin, end, "add read hook");
}

Core::Hook Core::add_invalid_access_hook(InvalidAccessHook fn) {
    auto f = +[](uc_engine*, uc_mem_type type, uint64_t a, int sz, int64_t value, void* u) -> bool {
        const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
        const bool unmapped = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_READ_UNMAPPED;
        bool go_on = false;
        guarded(u, [&](Callbacks& cb) {
            go_on = cb.invalid(InvalidAccess{static_cast<uint32_t>(a), static_cast<unsigned>(sz), write, unmapped,
                                             static_cast<uint32_t>(value)});
        });
        return go_on && !unmapped;  // handled: a protected access goes on; otherwise it fails
    };
    auto* cb = new Callbacks{this, {}, {}, {}, {}, {}};
    cb->invalid = std::move(fn);
    return add_hook(
        UC_HOOK_MEM_READ_UNMAPPED | UC_HOOK_MEM_WRITE_UNMAPPED | UC_HOOK_MEM_READ_PROT | UC_HOOK_MEM_WRITE_PROT,
        reinterpret_cast<void*>(f), owned(cb), 1, 0, "add invalid access hook");
}

void Core::make_room() {
    // Flushed at half full: one run never translates more than the rest (the whole image's code,
    // translated once, takes a fraction of it).
    if (buffer_estimate_ < buffer_bytes_ / 2) return;
    check(uc_ctl_flush_tb(uc_), "flush translations");
    buffer_estimate_ = 0;
    ++translation_flushes_;
}

uc_err Core::start(uint32_t pc, uint64_t count, uint32_t until) {
    make_room();
    // Without `until` the run's end is an address no code can reach (0xFFFFFFFE): stops come from
    // hooks.
    ++engine_->runs;
    const uc_err e = uc_emu_start(uc_, pc | 1u, until ? (until & ~1u) : 0xFFFFFFFEull, 0, count);
    if (--engine_->runs == 0) engine_->retired.clear();  // what hooks removed during the run called
    if (hook_error_) std::rethrow_exception(std::exchange(hook_error_, nullptr));
    return e;
}

void Core::stop() { uc_emu_stop(uc_); }

void Core::flush_translations(uint32_t begin, uint32_t end) {
    // Dropping the translations of a range is fast; a whole-cache flush costs a second or more.
    check(uc_ctl_remove_cache(uc_, begin, end), "drop translations");
}

}  // namespace brindle::sim
