#pragma once
// Where the board ends: the accesses the image made that the board does not model, one record per
// address (the first access in full, the later ones counted), and what a run does about them. Kinds:
// an address in device space where the board has no block of registers; a block the board models
// at an offset where it models no register; a register of a block whose lines go nowhere on this
// board; an entry of the ROM's service tables the board does not provide.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brindle::sim {

class ElfImage;

// What a run does on such an access: report it and go on as the board always has (Warn), report
// it and stop the run (Error), or neither (Ignore).
enum class UnmodelledPolicy : uint8_t { Warn, Error, Ignore };
const char* to_string(UnmodelledPolicy p);  // "warn", "error", "ignore"

enum class GapKind : uint8_t {
    NoBlock,       // nothing answers at the address, which lies where devices are mapped
    NoRegister,    // a block the board has, at an offset where it models no register
    NotConnected,  // a register of a block whose lines are connected to nothing on this board
    RomService,    // a ROM service table entry the board does not provide, called
};
const char* to_string(GapKind k);  // "no_block", "no_register", "not_connected", "rom_service"

enum class GapAccess : uint8_t { Read, Write, Call };
const char* to_string(GapAccess a);  // "read", "write", "call"

struct UnmodelledAccess {
    GapKind kind = GapKind::NoBlock;
    GapAccess access = GapAccess::Read;
    uint32_t addr = 0;   // the address accessed; for a ROM service, its entry's word in the table
    unsigned width = 0;  // bytes (0 for a call)
    uint32_t value = 0;  // the value written, or read back (0 for a call)
    // The instruction that made the access. For an access a ROM service made, and for a call of a
    // service the board does not provide, where the service returns to in the image.
    uint32_t pc = 0;
    std::string rom_service;  // the ROM service that made the access, if one did
    std::string block;        // the block's name where the board has one ("SYSCTL"), else empty
    std::string reg;          // the register's name where the board models one ("DR"), else empty
    std::string place;        // "SYSCTL+0x6f0", "UART1.DR", "0x40031000", "ROM table 11 (Timer) entry 7"
    std::string note;         // what the access met, in words
    uint64_t cycle = 0;       // board time of the first access
    uint64_t reads = 0, writes = 0, calls = 0;  // accesses to this address so far, the first included
    uint64_t count() const { return reads + writes + calls; }
};

// The device regions of the ARMv7-M address map, where an address with nothing behind it is a
// device the board does not have (elsewhere it is memory that is not there, a plain bus fault).
// The region an address falls in, by the architecture's name, or nothing.
std::optional<std::string_view> device_region(uint32_t addr);

class UnmodelledRecord {
public:
    void set_policy(UnmodelledPolicy p) { policy_ = p; }
    UnmodelledPolicy policy() const { return policy_; }

    // Records an access (nothing under Ignore). True when it is the first at its address: the
    // observer is told, and under Error the run is to stop.
    bool note(UnmodelledAccess a);
    // Counts a later access at an address already recorded; false when the address is new (then
    // note() records it). Cheap, for the polling loops that read one such register again and again.
    bool count_again(uint32_t addr, GapAccess access);
    const std::vector<UnmodelledAccess>& accesses() const { return accesses_; }
    // Under Error: an access was recorded, and the run must end.
    bool stopped() const { return stopped_; }

    // Told of each first access at an address, as it happens (the trace).
    void on_new(std::function<void(const UnmodelledAccess&)> fn) { on_new_ = std::move(fn); }

private:
    UnmodelledPolicy policy_ = UnmodelledPolicy::Warn;
    std::vector<UnmodelledAccess> accesses_;
    std::unordered_map<uint32_t, size_t> by_addr_;
    bool stopped_ = false;
    std::function<void(const UnmodelledAccess&)> on_new_;
};

// The access in one line, with the code that made it by the image's symbols: "write of 0x00000020
// (32-bit) to SYSCTL+0x6f0 by main+0x10 (0x000002a4): <note>".
std::string describe(const UnmodelledAccess& a, const ElfImage& image);

}  // namespace brindle::sim
