#pragma once
// RAII wrapper around one Unicorn Cortex-M4 engine: memory mapping, registers, hooks and runs.
// Every failing Unicorn call becomes an EmulatorError. A hook is removed, and what it calls freed,
// when its handle goes; a handle that outlives the core finds its engine gone and does nothing, so
// no order of destruction can reach a closed engine.
#include <unicorn/unicorn.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace brindle::sim {

// r0-r15 by number, for reading the general registers in one call.
inline constexpr int kCoreRegs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                      UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                      UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                      UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};

class Core {
public:
    using MmioRead = std::function<uint32_t(uint32_t offset, unsigned width)>;
    using MmioWrite = std::function<void(uint32_t offset, unsigned width, uint32_t value)>;
    using CodeHook = std::function<void(uint32_t addr, uint32_t size)>;
    using IntrHook = std::function<void(uint32_t intno)>;
    using MemHook = std::function<void(uint32_t addr, unsigned width, uint32_t value)>;
    // A data access that fails: where, how wide, whether a write (and its value), and whether
    // nothing is mapped there at all (else the memory refused it: protected, or an unclocked page).
    struct InvalidAccess {
        uint32_t addr;
        unsigned width;
        bool write;
        bool unmapped;
        uint32_t value;
    };
    using InvalidAccessHook = std::function<bool(const InvalidAccess&)>;

    // The emulator's translation buffer: the code it generates for the guest's blocks. Its use is
    // counted as translations are made, and the whole buffer is flushed between runs well before it
    // fills (the emulator's own flush when it fills mid-run is not safe to rely on). Its memory is
    // touched as it is used, so this bounds what the translations ever take. 8 MiB holds the code of
    // tens of thousands of guest instructions (a flush every few board seconds on a busy kernel), and
    // is small enough that a run of a minute already touches what a run of hours does.
    static constexpr uint32_t kDefaultTranslationBuffer = 8u << 20;
    explicit Core(uint32_t translation_buffer_bytes = kDefaultTranslationBuffer);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    uc_engine* handle() const { return uc_; }

    void map(uint32_t addr, uint32_t size, uint32_t perms);
    // Changes what instructions may do in a mapped region (an access it refuses fails before it
    // happens, with the PC at the instruction); allowed inside hooks.
    void protect(uint32_t addr, uint32_t size, uint32_t perms);
    // A 4 KiB-aligned region served by callbacks; the board's value is what a read returns.
    void map_mmio(uint32_t addr, uint32_t size, MmioRead rd, MmioWrite wr);
    // The same with plain function pointers and a context (register accesses are frequent).
    using RawMmioRead = uint32_t (*)(void* ctx, uint32_t offset, unsigned width);
    using RawMmioWrite = void (*)(void* ctx, uint32_t offset, unsigned width, uint32_t value);
    void map_mmio(uint32_t addr, uint32_t size, RawMmioRead rd, RawMmioWrite wr, void* ctx);

    void write(uint32_t addr, const void* data, size_t len);
    void read(uint32_t addr, void* data, size_t len) const;
    uint32_t read32(uint32_t addr) const;
    void write32(uint32_t addr, uint32_t value);

    uint32_t reg(int id) const;
    // Several registers in one call (cheaper than one call each).
    void regs(const int* ids, uint32_t* values, int n) const;
    void set_reg(int id, uint32_t value);
    // Several registers in one call, written in order.
    void set_regs(const int* ids, const uint32_t* values, int n);

    // What a hook's handle reaches its engine through: it lives exactly as long as the engine.
    struct Engine;
    // Hooks; each returns a handle that removes the hook when destroyed.
    class Hook {
    public:
        Hook() = default;
        Hook(std::weak_ptr<Engine> engine, uc_hook h) : engine_(std::move(engine)), h_(h) {}
        Hook(Hook&& o) noexcept : engine_(std::move(o.engine_)), h_(o.h_) { o.engine_.reset(); }
        Hook& operator=(Hook&& o) noexcept;
        ~Hook();
        explicit operator bool() const { return !engine_.expired(); }

    private:
        void release() noexcept;
        std::weak_ptr<Engine> engine_;
        uc_hook h_ = 0;
    };
    [[nodiscard]] Hook add_code_hook(uint32_t begin, uint32_t end, CodeHook fn);
    [[nodiscard]] Hook add_block_hook(CodeHook fn);
    // The same for a hook run on every block, without the cost of a std::function call.
    using RawCodeHook = void (*)(void* ctx, uint32_t addr, uint32_t size);
    [[nodiscard]] Hook add_block_hook(RawCodeHook fn, void* ctx);
    [[nodiscard]] Hook add_intr_hook(IntrHook fn);
    [[nodiscard]] Hook add_mem_write_hook(uint32_t begin, uint32_t end, MemHook fn);
    [[nodiscard]] Hook add_mem_read_hook(uint32_t begin, uint32_t end, MemHook fn);
    // Data accesses to unmapped or protected memory: the access fails afterwards, unless fn
    // returns true for an access to protected memory, which then goes on as if it were allowed.
    [[nodiscard]] Hook add_invalid_access_hook(InvalidAccessHook fn);

    // Run from pc (Thumb bit added here). Returns Unicorn's result; count 0 means unbounded. An
    // exception a hook threw during the run stopped it and is rethrown here.
    // With `until`, the run stops before the instruction there; only translations made for this
    // run see it: drop those of the code before it first, and the ones made for the run after.
    uc_err start(uint32_t pc, uint64_t count = 0, uint32_t until = 0);
    void stop();
    // Hooks only apply to code translated after they were added: drop the translations of the
    // code in [begin, end).
    void flush_translations(uint32_t begin, uint32_t end);
    // Translations made since the engine opened, and how often the whole buffer was flushed to
    // make room.
    uint64_t translations() const { return translations_; }
    uint64_t translation_flushes() const { return translation_flushes_; }
    uint32_t translation_buffer_bytes() const { return buffer_bytes_; }

    struct Callbacks;
    // Called from a hook's catch block: keeps the (first) error and stops the run.
    void fail_in_hook();

private:
    using Owned = std::unique_ptr<void, void (*)(void*)>;
    uc_engine* uc_ = nullptr;
    uint32_t buffer_bytes_ = 0;
    uint64_t translations_ = 0;
    uint64_t translation_flushes_ = 0;
    uint64_t buffer_estimate_ = 0;  // bytes of the buffer taken since the last flush, from above
    uc_hook translation_hook_ = 0;
    void make_room();
    std::exception_ptr hook_error_;
    std::vector<std::unique_ptr<Callbacks>> callbacks_;  // of the memory-mapped regions
    std::vector<Owned> raw_;                             // contexts of the plain-pointer regions
    std::shared_ptr<Engine> engine_;                     // last: it goes first
    Callbacks* keep(std::unique_ptr<Callbacks> cb);
    Hook add_hook(int type, void* fn, Owned callable, uint64_t begin, uint64_t end, const char* what);
};

}  // namespace brindle::sim
