#include "sim/gdb/commands.h"

#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <span>

#include "sim/gdb/hex.h"
#include "sim/gdb/packet.h"
#include "sim/gdb/register_listing.h"
#include "sim/gdb/registers.h"
#include "sim/gdb/target_description.h"
#include "sim/periph/memory_map.h"

namespace brindle::sim::gdb {
namespace {

// Bytes of memory in one reply: two digits each, within the packet size offered.
constexpr uint32_t kMaxRead = (PacketReader::kPacketSize - 8) / 2;

using WatchKind = Points::WatchKind;

// ---------------------------------------------------------------------------------------------
// Fields

// A vCont action: c, s, Csig, Ssig or rbegin,end, then ":thread" and more actions after a ';'.
// Actions apply to threads, the first that applies winning; every thread id names the core, so
// the first action is the one.
bool parse_action(std::string_view text, Resume& out) {
    const std::string_view action = text.substr(0, text.find(';'));
    const std::string_view what = action.substr(0, action.find(':'));
    if (what.empty()) return false;
    switch (what[0]) {
        case 'c':
        case 's': out.step = what[0] == 's'; return what.size() == 1;
        case 'C':
        case 'S': out.step = what[0] == 'S'; return number_from_hex(what.substr(1)).has_value();
        case 'r': {
            const std::string_view range = what.substr(1);
            const size_t comma = range.find(',');
            if (comma == std::string_view::npos) return false;
            const auto begin = u32_from_hex(range.substr(0, comma));
            const auto end = u32_from_hex(range.substr(comma + 1));
            if (!begin || !end) return false;
            out.step = true;
            out.range = Stepper::Range{*begin, *end};
            return true;
        }
        default: return false;
    }
}

bool parse_field(Field field, std::string_view text, Args& args) {
    switch (field) {
        case Field::Empty: return text.empty();
        case Field::Address:
        case Field::Length:
        case Field::Number: {
            const auto v = u32_from_hex(text);
            if (!v) return false;
            (field == Field::Address ? args.addr : field == Field::Length ? args.len : args.number) = *v;
            return true;
        }
        case Field::Signal: return number_from_hex(text).has_value();
        case Field::OptionalAddress:
            if (text.empty()) return true;
            args.at = u32_from_hex(text);
            return args.at.has_value();
        case Field::Register: {
            const auto n = u32_from_hex(text);
            if (!n || *n >= kRegCount) return false;
            args.reg = *n;
            return true;
        }
        case Field::Name: args.name = text; return true;
        case Field::Letter: args.name = text; return text.size() == 1;
        case Field::Hex: {
            auto bytes = bytes_from_hex(text);
            if (!bytes) return false;
            args.bytes = std::move(*bytes);
            return true;
        }
        case Field::Binary: {
            std::string data;
            if (!unescape_binary(text, data)) return false;
            args.bytes.assign(data.begin(), data.end());
            return true;
        }
        case Field::Action: return parse_action(text, args.action);
        case Field::Features:
            for (text = text.substr(std::min<size_t>(1, text.size())); !text.empty();) {
                const size_t semi = text.find(';');
                args.words.push_back(text.substr(0, semi));
                text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
            }
            return true;
    }
    return false;
}

// A check's verdict on malformed arguments (E01), then, once none is, on addresses (E0e).
bool well_formed(Check check, const Args& a) {
    switch (check) {
        case Check::InAddressSpace: return a.len <= (1ull << 32) - a.addr;
        case Check::DataLength: return a.bytes.size() == a.len;
        case Check::RegisterSize: return a.bytes.size() == register_bytes(a.reg);
        case Check::WholeRegisters: {
            // Registers in order; the data may stop early, but only at a register boundary.
            size_t total = 0;
            for (unsigned n = 0; n < kRegCount && total < a.bytes.size(); ++n) total += register_bytes(n);
            return total == a.bytes.size();
        }
        case Check::CodeAddress: return true;
        case Check::RamRange: return a.len != 0;
    }
    return false;
}

bool on_board(Check check, Args& a) {
    switch (check) {
        case Check::CodeAddress:
            a.addr &= ~1u;  // Thumb code: the address of the instruction, without the state bit
            return map::in_code(a.addr);
        case Check::RamRange: return map::kRam.contains(a.addr, a.len);
        default: return true;
    }
}

}  // namespace

Parsed parse_args(const Schema& schema, std::string_view text) {
    Parsed out;
    if (schema.tail) text = text.substr(0, text.find(schema.tail));
    const auto optional = [&](size_t from) {
        return std::all_of(schema.parts.begin() + static_cast<std::ptrdiff_t>(from), schema.parts.end(),
                           [](const Part& p) { return p.field == Field::OptionalAddress; });
    };
    for (size_t i = 0; i < schema.parts.size(); ++i) {
        const Part& part = schema.parts[i];
        std::string_view piece = text;
        text = {};
        if (part.ends_at) {
            const size_t at = piece.find(part.ends_at);
            if (at != std::string_view::npos) {
                text = piece.substr(at + 1);
                piece = piece.substr(0, at);
            } else if (!optional(i + 1)) {
                out.error = kMalformed;
                return out;
            }
        }
        if (!parse_field(part.field, piece, out.args)) {
            out.error = kMalformed;
            return out;
        }
    }
    for (const Check c : schema.checks)
        if (!well_formed(c, out.args)) {
            out.error = kMalformed;
            return out;
        }
    for (const Check c : schema.checks)
        if (!on_board(c, out.args)) {
            out.error = kBadAddress;
            return out;
        }
    return out;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Handlers

struct Context {
    Board& board;
    Points& points;
    Host& host;
    Peer& peer;
};

using Handler = Reply (*)(Context&, const Args&);

struct Command {
    std::string_view name;
    bool exact;  // the packet is the name alone; otherwise it starts with the name
    Schema schema;
    Handler handler;
};

Reply text(std::string_view s) { return Reply{std::string(s)}; }

Reply read_memory(Context& c, const Args& a) {
    // Never past the end of the address space, never more than one reply holds.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({a.len, kMaxRead, (1ull << 32) - a.addr}));
    std::vector<uint8_t> bytes(n);
    try {
        c.board.debug_read(a.addr, bytes.data(), n);
    } catch (const std::exception&) {
        // Part of the range is not there: what can be read up to the gap, as the protocol allows.
        uint32_t got = 0;
        try {
            for (; got < n; ++got) c.board.debug_read(a.addr + got, &bytes[got], 1);
        } catch (const std::exception&) {}
        if (got == 0) throw;
        bytes.resize(got);
    }
    return text(to_hex(bytes.data(), bytes.size()));
}

Reply write_memory(Context& c, const Args& a) {
    // The board drops what it worked out about code written this way (a debugger loading the
    // image again, or patching it), translations included, so the new code is what runs.
    if (a.len != 0) c.board.write_bytes(a.addr, a.bytes.data(), a.bytes.size());
    return text("OK");
}

Reply read_registers(Context& c, const Args&) {
    std::string out;
    for (unsigned n = 0; n < kRegCount; ++n) {
        const auto bytes = read_register(c.board, n);
        append_hex(out, bytes->data(), bytes->size());
    }
    return text(out);
}

Reply write_registers(Context& c, const Args& a) {
    const std::span<const uint8_t> bytes(a.bytes);
    for (unsigned n = 0, at = 0; at < bytes.size(); at += register_bytes(n++))
        write_register(c.board, n, bytes.subspan(at, register_bytes(n)));
    return text("OK");
}

Reply read_one_register(Context& c, const Args& a) {
    const auto bytes = read_register(c.board, a.reg);
    return text(to_hex(bytes->data(), bytes->size()));
}

Reply write_one_register(Context& c, const Args& a) {
    write_register(c.board, a.reg, a.bytes);
    return text("OK");
}

template <bool insert, bool hard>
Reply breakpoint(Context& c, const Args& a) {
    if (!insert) {
        c.points.remove_breakpoint(a.addr, hard);
        return text("OK");
    }
    return text(c.points.insert_breakpoint(a.addr, hard) ? "OK" : kBadAddress);
}

template <bool insert, WatchKind kind>
Reply watchpoint(Context& c, const Args& a) {
    if (!insert) {
        c.points.remove_watchpoint(a.addr, a.len, kind);
        return text("OK");
    }
    return text(c.points.insert_watchpoint(a.addr, a.len, kind) ? "OK" : kBadAddress);
}

Reply resume(Context& c, bool step, std::optional<uint32_t> at) {
    c.host.resume(Resume{step, at, std::nullopt});
    return {};  // the reply is the stop, when it comes
}

Reply resume_run(Context& c, const Args& a) { return resume(c, false, a.at); }
Reply resume_step(Context& c, const Args& a) { return resume(c, true, a.at); }
Reply resume_action(Context& c, const Args& a) {
    c.host.resume(a.action);
    return {};
}

Reply kill(Context& c, std::string_view reply) {
    // On the extended protocol the debugger may start the program again (`run`): the board is
    // held for that, and the run ends when the debugger goes without one.
    if (c.peer.extended) {
        c.peer.program_killed = true;
        return reply.empty() ? Reply{} : text(reply);
    }
    return Reply{reply.empty() ? std::nullopt : std::optional<std::string>(reply), Reply::Then::Kill};
}

Reply kill_program(Context& c, const Args&) { return kill(c, ""); }
Reply kill_program_ok(Context& c, const Args&) { return kill(c, "OK"); }

Reply use_extended(Context& c, const Args&) {
    c.peer.extended = true;
    return text("OK");
}

Reply restart(Context& c, const Args&) {
    std::string why;
    if (c.peer.extended && c.host.reset(why)) c.peer.program_killed = false;
    return {};
}

Reply run_program(Context& c, const Args&) {
    // The program is the image in flash; arguments mean nothing to it.
    std::string why;
    if (!c.host.reset(why)) return text(kMalformed);
    c.peer.program_killed = false;
    return text(c.host.last_stop());
}

Reply last_stop(Context& c, const Args&) { return text(c.host.last_stop()); }
Reply detach(Context&, const Args&) { return Reply{"OK", Reply::Then::Detach}; }
Reply stop_acks(Context&, const Args&) { return Reply{"OK", Reply::Then::StopAcks}; }

template <const char* answer>
Reply say(Context&, const Args&) {
    return text(answer);
}
constexpr char kOk[] = "OK", kNotOffered[] = "", kNotAttached[] = "0", kThread[] = "QC1", kThreads[] = "m1",
               kNoMoreThreads[] = "l", kActions[] = "vCont;c;C;s;S;r";

Reply features_read(Context&, const Args& a) {
    // "target.xml:offset,length"
    if (a.name != "target.xml") return text("E00");
    const std::string_view xml = target_xml();
    if (a.number >= xml.size()) return text("l");
    const std::string_view part = xml.substr(a.number, std::min<size_t>(a.len, kMaxRead));
    return text((a.number + part.size() >= xml.size() ? "l" : "m") + std::string(part));
}

Reply supported(Context& c, const Args& a) {
    for (const std::string_view f : a.words) {
        if (f == "swbreak+") c.peer.swbreak = true;
        if (f == "hwbreak+") c.peer.hwbreak = true;
    }
    return text(fmt::format("PacketSize={:x};qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+;vContSupported+",
                            PacketReader::kPacketSize));
}

Reply monitor(Context& c, const Args& a);

// The argument schemas.
const Schema kIgnored{};
const Schema kNoArguments{{{Field::Empty}}};
const Schema kRegisterBlock{{{Field::Hex}}, {Check::WholeRegisters}};
const Schema kRegister{{{Field::Register}}};
const Schema kRegisterValue{{{Field::Register, '='}, {Field::Hex}}, {Check::RegisterSize}};
const Schema kMemoryRange{{{Field::Address, ','}, {Field::Length}}};
const Schema kMemoryHex{{{Field::Address, ','}, {Field::Length, ':'}, {Field::Hex}},
                        {Check::InAddressSpace, Check::DataLength}};
const Schema kMemoryBinary{{{Field::Address, ','}, {Field::Length, ':'}, {Field::Binary}},
                           {Check::InAddressSpace, Check::DataLength}};
// "addr,kind" or "addr,length" after the point's type, with optional conditions after a ';',
// which are not offered.
const Schema kBreakpoint{{{Field::Address, ','}, {Field::Number}}, {Check::CodeAddress}, ';'};
const Schema kWatchpoint{{{Field::Address, ','}, {Field::Length}}, {Check::RamRange}, ';'};
const Schema kPointOfAnyType{{{Field::Letter, ','}, {Field::Address, ','}, {Field::Number}}, {}, ';'};
const Schema kResumeAt{{{Field::OptionalAddress}}};
const Schema kResumeWithSignal{{{Field::Signal, ';'}, {Field::OptionalAddress}}};
const Schema kResumeAction{{{Field::Action}}};
const Schema kFeatureList{{{Field::Features}}};
const Schema kHexText{{{Field::Hex}}};
const Schema kAnnexPart{{{Field::Name, ':'}, {Field::Number, ','}, {Field::Length}}};

const std::vector<Command>& packets() {
    constexpr bool exact = true, prefix = false;
    static const std::vector<Command> rows{
        {"?", prefix, kIgnored, last_stop},
        {"g", prefix, kNoArguments, read_registers},
        {"G", prefix, kRegisterBlock, write_registers},
        {"p", prefix, kRegister, read_one_register},
        {"P", prefix, kRegisterValue, write_one_register},
        {"m", prefix, kMemoryRange, read_memory},
        {"M", prefix, kMemoryHex, write_memory},
        {"X", prefix, kMemoryBinary, write_memory},
        {"Z0,", prefix, kBreakpoint, breakpoint<true, false>},
        {"Z1,", prefix, kBreakpoint, breakpoint<true, true>},
        {"Z2,", prefix, kWatchpoint, watchpoint<true, WatchKind::Write>},
        {"Z3,", prefix, kWatchpoint, watchpoint<true, WatchKind::Read>},
        {"Z4,", prefix, kWatchpoint, watchpoint<true, WatchKind::Access>},
        {"z0,", prefix, kBreakpoint, breakpoint<false, false>},
        {"z1,", prefix, kBreakpoint, breakpoint<false, true>},
        {"z2,", prefix, kWatchpoint, watchpoint<false, WatchKind::Write>},
        {"z3,", prefix, kWatchpoint, watchpoint<false, WatchKind::Read>},
        {"z4,", prefix, kWatchpoint, watchpoint<false, WatchKind::Access>},
        // A point of a type not offered: refused as not supported, once it is well formed.
        {"Z", prefix, kPointOfAnyType, say<kNotOffered>},
        {"z", prefix, kPointOfAnyType, say<kNotOffered>},
        // There are no signals to deliver on a bare core.
        {"c", prefix, kResumeAt, resume_run},
        {"s", prefix, kResumeAt, resume_step},
        {"C", prefix, kResumeWithSignal, resume_run},
        {"S", prefix, kResumeWithSignal, resume_step},
        {"H", prefix, kIgnored, say<kOk>},  // one thread: every selection is the core
        {"T", prefix, kIgnored, say<kOk>},
        {"D", exact, kIgnored, detach},
        {"D;", prefix, kIgnored, detach},
        {"D", prefix, kIgnored, say<kOk>},
        {"k", prefix, kIgnored, kill_program},
        {"!", prefix, kIgnored, use_extended},
        {"R", prefix, kIgnored, restart},
        {"qSupported", prefix, kFeatureList, supported},
        {"qRcmd,", prefix, kHexText, monitor},
        {"qXfer:features:read:", prefix, kAnnexPart, features_read},
        {"qAttached", exact, kIgnored, say<kNotAttached>},  // the stub made this run: quitting ends it
        {"qAttached:", prefix, kIgnored, say<kNotAttached>},
        {"qC", exact, kIgnored, say<kThread>},
        {"qfThreadInfo", exact, kIgnored, say<kThreads>},
        {"qsThreadInfo", exact, kIgnored, say<kNoMoreThreads>},
        {"qSymbol", prefix, kIgnored, say<kOk>},
        {"QStartNoAckMode", exact, kIgnored, stop_acks},
        {"vCont?", exact, kIgnored, say<kActions>},
        {"vCont;", prefix, kResumeAction, resume_action},
        {"vKill", prefix, kIgnored, kill_program_ok},
        {"vRun", prefix, kIgnored, run_program},
    };
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Monitor commands: words separated by blanks, as a probe's command line takes them.

// The handler gets the word after the name, if there is one.
using MonitorHandler = Reply (*)(Context&, std::optional<std::string_view> word);

struct MonitorCommand {
    std::string_view name;
    enum class Takes { Nothing, OneOf, AnyWord } takes;  // an optional word after the name
    std::vector<std::string_view> words;                 // the words a OneOf takes
    std::string_view help;
    MonitorHandler handler;
};

const std::vector<MonitorCommand>& monitor_commands();

Reply monitor_help(Context& c, std::optional<std::string_view>) {
    std::string help;
    for (const MonitorCommand& m : monitor_commands()) help += m.help;
    c.host.console(help);
    return text("OK");
}

Reply monitor_reset(Context& c, std::optional<std::string_view>) {
    std::string why;
    if (!c.host.reset(why)) {
        c.host.console("reset failed: " + why + "\n");
        return text(kMalformed);
    }
    c.host.console(
        fmt::format("the board was reset; the core is halted at its reset vector, pc 0x{:08x}\n", c.board.pc() & ~1u));
    return text("OK");
}

Reply monitor_halt(Context& c, std::optional<std::string_view>) {
    c.host.console(fmt::format("the core is halted at pc 0x{:08x}\n", c.board.pc() & ~1u));
    return text("OK");
}

Reply monitor_regs(Context& c, std::optional<std::string_view> block) {
    if (!block) {
        c.host.console(list_register_blocks(c.board));
        return text("OK");
    }
    if (const auto listing = list_registers(c.board, *block)) {
        c.host.console(*listing);
        return text("OK");
    }
    c.host.console("no register block '" + std::string(*block) + "'; monitor regs lists them\n");
    return text(kMalformed);
}

const std::vector<MonitorCommand>& monitor_commands() {
    using Takes = MonitorCommand::Takes;
    static const std::vector<MonitorCommand> rows{
        {"help", Takes::Nothing, {}, "monitor help          this list\n", monitor_help},
        {"reset",
         Takes::OneOf,
         {"halt", "init"},
         "monitor reset         reset the board (core, peripherals, signal, board time); flash keeps what\n"
         "                      was loaded, the core waits at its reset vector until you continue\n"
         "monitor reset halt    the same\n",
         monitor_reset},
        {"halt",
         Takes::Nothing,
         {},
         "monitor halt          halt the core (it is already halted whenever this prompt is yours)\n",
         monitor_halt},
        {"regs",
         Takes::AnyWord,
         {},
         "monitor regs          the peripheral register blocks, with their base addresses\n"
         "monitor regs BLOCK    a block's registers by name with their values, read without side\n"
         "                      effects (monitor regs uart0)\n",
         monitor_regs},
    };
    return rows;
}

bool fits(const MonitorCommand& m, const std::vector<std::string>& words) {
    if (words[0] != m.name) return false;
    if (words.size() == 1) return true;
    if (words.size() > 2) return false;
    switch (m.takes) {
        case MonitorCommand::Takes::Nothing: return false;
        case MonitorCommand::Takes::OneOf: return std::find(m.words.begin(), m.words.end(), words[1]) != m.words.end();
        case MonitorCommand::Takes::AnyWord: return true;
    }
    return false;
}

Reply monitor(Context& c, const Args& a) {
    const std::string command(a.bytes.begin(), a.bytes.end());
    std::vector<std::string> words;
    for (size_t at = 0; at < command.size();) {
        const size_t start = command.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        const size_t end = command.find_first_of(" \t", start);
        words.push_back(command.substr(start, end - start));
        at = end == std::string::npos ? command.size() : end;
    }
    if (words.empty()) return monitor_help(c, std::nullopt);
    for (const MonitorCommand& m : monitor_commands())
        if (fits(m, words))
            return m.handler(c, words.size() == 2 ? std::optional<std::string_view>(words[1]) : std::nullopt);
    c.host.console("unknown monitor command '" + command + "'; monitor help lists them\n");
    return text(kMalformed);
}

}  // namespace

Reply Commands::handle(std::string_view packet) {
    Context context{board_, points_, host_, peer_};
    for (const Command& row : packets()) {
        if (row.exact ? packet != row.name : !packet.starts_with(row.name)) continue;
        Parsed parsed = parse_args(row.schema, packet.substr(row.name.size()));
        if (!parsed.error.empty()) return text(parsed.error);
        try {
            return row.handler(context, parsed.args);
        } catch (const std::exception&) {
            // The board refused an access (an address it does not have): an error for the
            // debugger, never the end of the run.
            return text(kBadAddress);
        }
    }
    return text("");  // not supported (vMustReplyEmpty among them)
}

}  // namespace brindle::sim::gdb
