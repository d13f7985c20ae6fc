#pragma once
// The debugger's packets and monitor commands as a table: each row names a packet (or the start
// of one), says what its arguments are field by field, and names the handler that gets them
// parsed. The parsing is shared, so every packet refuses bad input the same way: a malformed
// argument is answered with E01, an address the board does not have with E0e, and a packet no row
// names with the empty reply that means "not supported". Nothing the debugger sends can harm the
// board: every argument is checked before a handler sees it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board.h"
#include "sim/gdb/points.h"
#include "sim/gdb/stepper.h"

namespace brindle::sim::gdb {

inline constexpr std::string_view kMalformed = "E01";
inline constexpr std::string_view kBadAddress = "E0e";

// One field of a packet's arguments, as the protocol writes it.
enum class Field : uint8_t {
    Empty,            // nothing at all may be there
    Address,          // a 32-bit hex number: Args::addr
    Length,           // a 32-bit hex number: Args::len
    Number,           // a 32-bit hex number: Args::number (an offset, a breakpoint's kind)
    Signal,           // a signal number of 1 to 16 digits (there are none to deliver on a bare core)
    OptionalAddress,  // nothing, or a 32-bit hex number: Args::at
    Register,         // a register's number, one the target description has: Args::reg
    Name,             // any text: Args::name
    Letter,           // exactly one character: Args::name
    Hex,              // pairs of hex digits: Args::bytes
    Binary,           // bytes with the binary escapes: Args::bytes
    Action,           // a vCont action for the core, its thread id ignored: Args::action
    Features,         // a separator, then features separated by ';': Args::words
};

// What is checked once all fields are read. Each check answers E01 for a malformed argument and
// E0e for an address the board does not have; every E01 comes before any E0e.
enum class Check : uint8_t {
    InAddressSpace,  // [addr, addr + len) ends by 4 GiB
    DataLength,      // len bytes of data
    RegisterSize,    // the data is the register's size
    WholeRegisters,  // the data ends at a register boundary
    CodeAddress,     // addr, without the Thumb bit (dropped), lies in flash or ROM
    RamRange,        // len is not 0, and [addr, addr + len) lies in RAM
};

struct Part {
    Field field;
    char ends_at = 0;  // the separator after the field; 0 for the last, which takes the rest
};

struct Schema {
    std::vector<Part> parts{};  // none: whatever follows the name is ignored
    std::vector<Check> checks{};
    char tail = 0;  // from this character on, the arguments are ignored (a point's conditions)
};

// How the core is to resume.
struct Resume {
    bool step = false;
    std::optional<uint32_t> addr;  // where, when not where it is
    std::optional<Stepper::Range> range;
};

struct Args {
    uint32_t addr = 0, len = 0, number = 0;
    unsigned reg = 0;
    std::optional<uint32_t> at;
    std::string_view name;
    std::vector<uint8_t> bytes;
    Resume action;
    std::vector<std::string_view> words;
};

// The arguments after a packet's name, read by the schema; the error reply when they do not fit.
struct Parsed {
    Args args;
    std::string_view error;  // empty when they fit
};
Parsed parse_args(const Schema& schema, std::string_view text);

// A packet's reply and what follows it.
struct Reply {
    enum class Then {
        Nothing,
        StopAcks,  // no more acknowledgements from here on
        Detach,    // the debugger lets go of the board
        Kill,      // the debugger ends the run
    };
    std::optional<std::string> text;  // nothing: no reply now (a resume's reply is its stop)
    Then then = Then::Nothing;
};

// What the packets ask of the session beyond the board's memory and registers.
class Host {
public:
    virtual ~Host() = default;
    // The reply to '?': why the core stopped last.
    virtual std::string last_stop() const = 0;
    virtual void resume(const Resume& how) = 0;
    // A board reset as a probe makes it, forgetting every stop and step in progress; false with
    // the reason when it cannot be done.
    virtual bool reset(std::string& why) = 0;
    // Text for the debugger's user, shown before the reply.
    virtual void console(const std::string& text) = 0;
};

// What the debugger said about itself.
struct Peer {
    bool extended = false;        // it asked for the extended protocol: it may restart the program
    bool program_killed = false;  // on the extended protocol, it killed the program and has not started it again
    bool swbreak = false, hwbreak = false;  // it understands these stop reasons
};

class Commands {
public:
    Commands(Board& board, Points& points, Host& host) : board_(board), points_(points), host_(host) {}

    // The reply to one packet (its payload as sent).
    Reply handle(std::string_view packet);
    const Peer& peer() const { return peer_; }

private:
    Board& board_;
    Points& points_;
    Host& host_;
    Peer peer_;
};

}  // namespace brindle::sim::gdb
