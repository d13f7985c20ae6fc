#include "sim/gdb/session.h"

#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <utility>

#include "sim/cpu/armv7m.h"
#include "sim/gdb/hex.h"
#include "sim/gdb/register_listing.h"
#include "sim/gdb/registers.h"
#include "sim/gdb/target_description.h"
#include "sim/periph/memory_map.h"
#include "sim/run/resting_place.h"

namespace brindle::sim::gdb {
namespace {

// Signal numbers of the protocol.
constexpr int kSigInt = 2, kSigTrap = 5, kSigSegv = 11;

// The one thread there is: the core.
constexpr std::string_view kThread = "thread:1;";

constexpr std::string_view kMalformed = "E01";
constexpr std::string_view kBadAddress = "E0e";

// Bytes of memory in one reply: two digits each, within the packet size offered.
constexpr uint32_t kMaxRead = (PacketReader::kPacketSize - 8) / 2;

// How many single steps of a range step run between looks at the connection.
constexpr unsigned kStepsPerPoll = 256;

std::string stop_signal(int sig) { return fmt::format("T{:02x}{}", sig, kThread); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "a,b" split at its first comma (or another separator).
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view s, char sep) {
    const size_t at = s.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{s.substr(0, at), s.substr(at + 1)};
}

bool in_code(uint32_t addr) { return map::kFlash.contains(addr) || map::kRom.contains(addr); }

}  // namespace

Session::Session(Board& board, Connection connection, std::function<bool()> give_up, Say say)
    : board_(board), conn_(std::move(connection)), give_up_(std::move(give_up)), say_(std::move(say)) {
    // Instruction-exact while attached: breakpoints, watchpoints and steps end exactly where
    // they should, and board time stays exact to the instruction when the core is stopped.
    board_.set_exact(true);
    last_stop_ = stop_signal(kSigTrap);
}

Session::~Session() {
    if (attached()) leave(State::Detached, "");
}

// ---------------------------------------------------------------------------------------------
// Connection

void Session::pump(int timeout_ms) {
    std::string bytes;
    if (!conn_.receive(bytes, timeout_ms)) {
        // A debugger that killed the program and goes without starting another ends the run.
        if (program_killed_)
            leave(State::Killed, "the debugger killed the run");
        else
            leave(State::Detached, "the debugger closed the connection; the board runs on");
        return;
    }
    if (bytes.empty()) return;
    std::vector<Incoming> items;
    reader_.feed(bytes, items);
    for (auto& in : items) {
        // A debugger in all-stop mode sends nothing but an interrupt while the core runs; packets
        // that come anyway wait for the next stop, a bounded number of them.
        if (in.kind == Incoming::Kind::Packet && state_ != State::Stopped && inbox_.size() >= 64) continue;
        inbox_.push_back(std::move(in));
    }
}

void Session::send_raw(std::string_view bytes) {
    if (!conn_.send(bytes)) leave(State::Detached, "the debugger stopped reading; the board runs on");
}

void Session::send_packet(const std::string& payload) {
    last_sent_ = frame(payload);
    send_raw(last_sent_);
}

void Session::serve(const Incoming& in) {
    switch (in.kind) {
        case Incoming::Kind::Packet: {
            if (ack_mode_) send_raw("+");
            last_sent_.clear();
            const std::optional<std::string> reply = handle(in.payload);
            if (reply && attached()) send_packet(*reply);
            if (in.payload == "QStartNoAckMode" && reply == "OK") ack_mode_ = false;
            if ((in.payload == "D" || starts_with(in.payload, "D;")) && attached()) {
                if (program_killed_)
                    leave(State::Killed, "the debugger killed the run");
                else
                    leave(State::Detached, "the debugger detached; the board runs on");
            }
            break;
        }
        case Incoming::Kind::BadChecksum:
            if (ack_mode_) send_raw("-");
            break;
        case Incoming::Kind::Overlong:
            // Asking for it again would only bring the same packet back: refuse it instead.
            if (ack_mode_) send_raw("+");
            send_packet(std::string(kMalformed));
            break;
        case Incoming::Kind::Nak:
            if (!last_sent_.empty()) send_raw(last_sent_);
            break;
        case Incoming::Kind::Ack:
        case Incoming::Kind::Interrupt:  // the core is already stopped
            break;
    }
}

bool Session::interrupted_while_running() {
    bool interrupted = false;
    for (auto it = inbox_.begin(); it != inbox_.end();) {
        if (it->kind == Incoming::Kind::Packet) {
            ++it;
            continue;
        }
        if (it->kind == Incoming::Kind::Interrupt)
            interrupted = true;
        else if (it->kind == Incoming::Kind::BadChecksum && ack_mode_)
            send_raw("-");
        it = inbox_.erase(it);
    }
    return interrupted;
}

void Session::leave(State how, const std::string& why) {
    // Whatever the debugger set goes with it; the board runs on as if it had never been there.
    restore_lifted();
    end_serving();
    points_.clear();
    board_.set_exact(false);
    conn_.close();
    inbox_.clear();
    state_ = how;
    if (!why.empty() && say_) say_(why);
}

// ---------------------------------------------------------------------------------------------
// The run loop's side

RunControl::Next Session::before_slice() {
    if (state_ == State::Running || state_ == State::Stepping) {
        // Between slices, look for an interrupt (Ctrl-C in the debugger). A slice is short in
        // board time, so the core stops promptly; single steps look less often.
        if (state_ == State::Running || serving_ || ++steps_since_poll_ >= kStepsPerPoll) {
            steps_since_poll_ = 0;
            pump(0);
        }
        if (attached() && interrupted_while_running()) report_stop(stop_signal(kSigInt));
    }
    while (state_ == State::Stopped) {
        if (!inbox_.empty()) {
            const Incoming in = std::move(inbox_.front());
            inbox_.pop_front();
            serve(in);
            continue;
        }
        if (give_up_ && give_up_()) return Next::Recheck;
        pump(100);
    }
    switch (state_) {
        case State::Running: return lifted_ ? Next::Step : Next::Run;
        case State::Stepping: return serving_ && !lifted_ ? Next::Run : Next::Step;
        case State::Killed: return Next::End;
        default: return Next::Run;
    }
}

bool Session::after_slice(StopReason stop) {
    if (state_ != State::Running && state_ != State::Stepping) return false;
    restore_lifted();
    if (state_ == State::Stepping) return after_step(stop);
    switch (stop) {
        case StopReason::Breakpoint: report_stop(breakpoint_stop()); return true;
        case StopReason::Watchpoint:
            report_stop(watchpoint_stop());
            watch_stop_pc_ = board_.pc();
            return true;
        case StopReason::Parked: report_stop(parked_stop()); return true;
        case StopReason::Halted: return false;  // the run loop's own halt: its run is over
        case StopReason::Limit:
        case StopReason::CallReturned: return false;
    }
    return false;
}

// A single step. An interrupt that comes due at the step's instruction boundary would take the
// core into its handler, and the debugger, which knows nothing of exception entry, would stop
// there in the middle of a "next". Instead the handler runs to completion at full speed, as a
// debug probe's interrupt masking on step does, and the step is made when the core is back where
// it was; breakpoints and watchpoints inside the handler still stop it.
void Session::begin_step() {
    step_start_ = {board_.pc(), context(), board_.exceptions_taken()};
    if (points_.breakpoint_at(step_start_.pc)) {
        board_.remove_breakpoint(step_start_.pc);
        lifted_ = step_start_.pc;
    }
}

void Session::restore_lifted() {
    // Put back a breakpoint taken out to step off its instruction, if it is still wanted.
    if (!lifted_) return;
    if (points_.breakpoint_at(*lifted_) || (serving_ && serving_->own_breakpoint && serving_->resume_at == *lifted_))
        board_.add_breakpoint(*lifted_);
    lifted_.reset();
}

uint32_t Session::context() const { return board_.reg(UC_ARM_REG_IPSR) & sim::armv7m::xpsr::kIpsrMask; }

bool Session::after_step(StopReason stop) {
    switch (stop) {
        case StopReason::Breakpoint:
            if (serving_ && board_.pc() == serving_->resume_at) {
                if (context() != step_start_.context) {
                    // The handler itself runs through the resume address: a breakpoint of the
                    // debugger's there stops it; our own is stepped past.
                    if (!serving_->own_breakpoint) {
                        report_stop(breakpoint_stop());
                        return true;
                    }
                    board_.remove_breakpoint(serving_->resume_at);
                    lifted_ = serving_->resume_at;
                    return true;
                }
                end_serving();
                if (board_.pc() == step_start_.pc)
                    begin_step();  // the instruction is still to run
                else
                    step_done();
                return true;
            }
            report_stop(breakpoint_stop());
            return true;
        case StopReason::Watchpoint:
            report_stop(watchpoint_stop());
            watch_stop_pc_ = board_.pc();
            return true;
        case StopReason::Parked: report_stop(parked_stop()); return true;
        case StopReason::Halted: return false;
        case StopReason::Limit:
        case StopReason::CallReturned:
            if (serving_) return true;  // the handler runs on
            if (board_.exceptions_taken() != step_start_.exceptions)
                serve_exception();
            else
                step_done();
            return true;
    }
    return false;
}

void Session::serve_exception() {
    // Either the exception came before the instruction (the core has run the handler's first
    // instruction; it returns to the instruction the step started at), or right after it (the
    // core is at the handler's entry, the frame just pushed from the stepped code holds where it
    // returns to).
    const uint32_t pc = board_.pc();
    const uint32_t sp = board_.reg(UC_ARM_REG_SP);
    uint32_t resume_at = step_start_.pc;
    try {
        // The handler's address as the core's entry read it: from the vector table at VTOR.
        const uint32_t vector = board_.exception_unit().vector(context()) & ~1u;
        namespace frame = sim::armv7m::frame;
        if (pc == vector &&
            (board_.debug_read32(sp + 4 * frame::kXpsr) & sim::armv7m::xpsr::kIpsrMask) == step_start_.context)
            resume_at = board_.debug_read32(sp + 4 * frame::kPc) & ~1u;
    } catch (const std::exception&) {
        // The frame is unreadable: the core will fault and park, which ends the step anyway.
    }
    const bool own = !points_.breakpoint_at(resume_at);
    if (own) board_.add_breakpoint(resume_at);
    serving_ = Serving{resume_at, own};
}

void Session::end_serving() {
    if (!serving_) return;
    if (serving_->own_breakpoint && !points_.breakpoint_at(serving_->resume_at))
        board_.remove_breakpoint(serving_->resume_at);
    serving_.reset();
}

void Session::step_done() {
    if (step_range_) {
        const uint32_t pc = board_.pc();
        if (pc >= step_range_->begin && pc < step_range_->end) {
            begin_step();  // on through the range
            return;
        }
    }
    report_stop(stop_signal(kSigTrap));
}

void Session::run_ended(int signal) {
    if (!attached()) return;
    // The debugger waits for a stop while the core runs: tell it the program is gone.
    if (state_ != State::Stopped) send_packet(signal ? fmt::format("X{:02x}", signal) : std::string("W00"));
    leave(State::Detached, "the run ended; the debugger was let go");
}

void Session::report_stop(const std::string& reply) {
    restore_lifted();
    end_serving();
    state_ = State::Stopped;
    step_range_.reset();
    last_stop_ = reply;
    send_packet(reply);
}

std::string Session::breakpoint_stop() {
    const uint32_t pc = board_.pc();
    if (points_.soft_at(pc) && swbreak_) return fmt::format("T05swbreak:;{}", kThread);
    if (points_.hard_at(pc) && hwbreak_) return fmt::format("T05hwbreak:;{}", kThread);
    return stop_signal(kSigTrap);
}

std::string Session::watchpoint_stop() {
    const auto hit = board_.last_watch_hit();
    if (!hit) return stop_signal(kSigTrap);
    const char* what = points_.reason_for(*hit);
    if (!what) return stop_signal(kSigTrap);
    return fmt::format("T05{}:{};{}", what, hex_number(hit->addr), kThread);
}

std::string Session::parked_stop() {
    const Parked where = board_.parked();
    // Console output for the debugger's user, then the stop: a fault shows as a segmentation
    // fault, with the core in the fault handler and the faulting code in the exception frame.
    const std::string note = fmt::format("The core is parked in {}.\n", resting_place(board_));
    send_packet("O" + to_hex(note));
    return stop_signal(where == Parked::Fault || where == Parked::Lockup ? kSigSegv : kSigTrap);
}

// ---------------------------------------------------------------------------------------------
// Packets

std::optional<std::string> Session::handle(std::string_view p) {
    if (p.empty()) return std::string();
    const std::string_view args = p.substr(1);
    try {
        switch (p[0]) {
            case '?': return last_stop_;
            case 'g': return p.size() == 1 ? read_registers() : std::string(kMalformed);
            case 'G': return write_registers(args);
            case 'p': return read_one_register(args);
            case 'P': return write_one_register(args);
            case 'm': return read_memory(args);
            case 'M': return write_memory(args, false);
            case 'X': return write_memory(args, true);
            case 'Z': return set_point(args, true);
            case 'z': return set_point(args, false);
            case 'c':
            case 'C':
            case 's':
            case 'S': return resume_simple(p);
            case 'H': return std::string("OK");  // one thread: every selection is the core
            case 'T': return std::string("OK");
            case 'D': return std::string("OK");  // serve() lets the debugger go after the reply
            case 'k':
                // On the extended protocol the debugger may start the program again (`run`): the
                // board is held for that, and the run ends when the debugger goes without one.
                if (extended_) {
                    program_killed_ = true;
                    return std::nullopt;
                }
                leave(State::Killed, "the debugger killed the run");
                return std::nullopt;
            case '!': extended_ = true; return std::string("OK");
            case 'R':
                if (extended_ && reset_board()) program_killed_ = false;
                return std::nullopt;
            case 'q':
            case 'Q': return query(p);
            case 'v':
                if (p == "vCont?") return std::string("vCont;c;C;s;S;r");
                if (starts_with(p, "vCont;")) return resume_vcont(p.substr(6));
                if (starts_with(p, "vKill")) {
                    if (extended_) {
                        program_killed_ = true;
                        return std::string("OK");
                    }
                    send_packet("OK");
                    leave(State::Killed, "the debugger killed the run");
                    return std::nullopt;
                }
                if (starts_with(p, "vRun")) {
                    // The program is the image in flash; arguments mean nothing to it.
                    std::string why;
                    if (!reset_board(&why)) return std::string("E01");
                    program_killed_ = false;
                    return last_stop_;
                }
                return std::string();  // vMustReplyEmpty and everything else not offered
            default: return std::string();
        }
    } catch (const std::exception&) {
        // The board refused an access (an address it does not have): an error for the debugger,
        // never the end of the run.
        return std::string(kBadAddress);
    }
}

std::string Session::query(std::string_view p) {
    if (starts_with(p, "qSupported")) {
        std::string_view features = p.size() > 11 ? p.substr(11) : std::string_view{};
        while (!features.empty()) {
            const size_t semi = features.find(';');
            const std::string_view f = features.substr(0, semi);
            if (f == "swbreak+") swbreak_ = true;
            if (f == "hwbreak+") hwbreak_ = true;
            features = semi == std::string_view::npos ? std::string_view{} : features.substr(semi + 1);
        }
        return fmt::format("PacketSize={:x};qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+;vContSupported+",
                           PacketReader::kPacketSize);
    }
    if (starts_with(p, "qRcmd,")) return monitor(p.substr(6));
    if (starts_with(p, "qXfer:features:read:")) return features_read(p.substr(20));
    if (starts_with(p, "qXfer:")) return {};
    if (p == "qAttached" || starts_with(p, "qAttached:")) return "0";  // the stub made this run: quitting ends it
    if (p == "qC") return "QC1";
    if (p == "qfThreadInfo") return "m1";
    if (p == "qsThreadInfo") return "l";
    if (starts_with(p, "qSymbol")) return "OK";
    if (p == "QStartNoAckMode") return "OK";
    return {};
}

bool Session::reset_board(std::string* why) {
    if (!reset_) {
        if (why) *why = "a reset is not available on this board";
        return false;
    }
    try {
        reset_();
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return false;
    }
    // Whatever was in progress belonged to the old run; breakpoints and watchpoints stay set.
    lifted_.reset();
    serving_.reset();
    step_range_.reset();
    watch_stop_pc_.reset();
    state_ = State::Stopped;
    last_stop_ = stop_signal(kSigTrap);
    return true;
}

std::string Session::monitor(std::string_view hex_command) {
    const auto bytes = bytes_from_hex(hex_command);
    if (!bytes) return std::string(kMalformed);
    std::string command(bytes->begin(), bytes->end());
    // Words separated by blanks, as a probe's command line takes them.
    std::vector<std::string> words;
    for (size_t at = 0; at < command.size();) {
        const size_t start = command.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        const size_t end = command.find_first_of(" \t", start);
        words.push_back(command.substr(start, end - start));
        at = end == std::string::npos ? command.size() : end;
    }
    auto say = [this](const std::string& text) { send_packet("O" + to_hex(text)); };
    if (words.empty() || words == std::vector<std::string>{"help"}) {
        say("monitor help          this list\n"
            "monitor reset         reset the board (core, peripherals, signal, board time); flash keeps what\n"
            "                      was loaded, the core waits at its reset vector until you continue\n"
            "monitor reset halt    the same\n"
            "monitor halt          halt the core (it is already halted whenever this prompt is yours)\n"
            "monitor regs          the peripheral register blocks, with their base addresses\n"
            "monitor regs BLOCK    a block's registers by name with their values, read without side\n"
            "                      effects (monitor regs uart0)\n");
        return "OK";
    }
    if (words[0] == "reset" &&
        (words.size() == 1 || (words.size() == 2 && (words[1] == "halt" || words[1] == "init")))) {
        std::string why;
        if (!reset_board(&why)) {
            say("reset failed: " + why + "\n");
            return "E01";
        }
        say(fmt::format("the board was reset; the core is halted at its reset vector, pc 0x{:08x}\n",
                        board_.pc() & ~1u));
        return "OK";
    }
    if (words[0] == "regs" && words.size() <= 2) {
        if (words.size() == 1) {
            say(list_register_blocks(board_));
            return "OK";
        }
        if (const auto listing = list_registers(board_, words[1])) {
            say(*listing);
            return "OK";
        }
        say("no register block '" + words[1] + "'; monitor regs lists them\n");
        return "E01";
    }
    if (words == std::vector<std::string>{"halt"}) {
        say(fmt::format("the core is halted at pc 0x{:08x}\n", board_.pc() & ~1u));
        return "OK";
    }
    say("unknown monitor command '" + command + "'; monitor help lists them\n");
    return "E01";
}

std::string Session::features_read(std::string_view args) {
    // "target.xml:offset,length"
    const auto annex = split(args, ':');
    if (!annex) return std::string(kMalformed);
    const auto range = split(annex->second, ',');
    if (!range) return std::string(kMalformed);
    const auto offset = u32_from_hex(range->first);
    const auto length = u32_from_hex(range->second);
    if (!offset || !length) return std::string(kMalformed);
    if (annex->first != "target.xml") return "E00";
    const std::string_view xml = target_xml();
    if (*offset >= xml.size()) return "l";
    const std::string_view part = xml.substr(*offset, std::min<size_t>(*length, kMaxRead));
    return (*offset + part.size() >= xml.size() ? "l" : "m") + std::string(part);
}

std::string Session::read_memory(std::string_view args) {
    const auto a = split(args, ',');
    if (!a) return std::string(kMalformed);
    const auto addr = u32_from_hex(a->first);
    const auto len = u32_from_hex(a->second);
    if (!addr || !len) return std::string(kMalformed);
    // Never past the end of the address space, never more than one reply holds.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({*len, kMaxRead, (1ull << 32) - *addr}));
    std::vector<uint8_t> bytes(n);
    try {
        board_.debug_read(*addr, bytes.data(), n);
    } catch (const std::exception&) {
        // Part of the range is not there: what can be read up to the gap, as the protocol allows.
        uint32_t got = 0;
        try {
            for (; got < n; ++got) board_.debug_read(*addr + got, &bytes[got], 1);
        } catch (const std::exception&) {}
        if (got == 0) return std::string(kBadAddress);
        bytes.resize(got);
    }
    return to_hex(bytes.data(), bytes.size());
}

std::string Session::write_memory(std::string_view args, bool binary) {
    const auto head = split(args, ':');
    if (!head) return std::string(kMalformed);
    const auto a = split(head->first, ',');
    if (!a) return std::string(kMalformed);
    const auto addr = u32_from_hex(a->first);
    const auto len = u32_from_hex(a->second);
    if (!addr || !len || *len > (1ull << 32) - *addr) return std::string(kMalformed);
    std::string data;
    if (binary) {
        if (!unescape_binary(head->second, data)) return std::string(kMalformed);
    } else {
        const auto bytes = bytes_from_hex(head->second);
        if (!bytes) return std::string(kMalformed);
        data.assign(bytes->begin(), bytes->end());
    }
    if (data.size() != *len) return std::string(kMalformed);
    if (*len == 0) return "OK";
    try {
        board_.write_bytes(*addr, data.data(), data.size());
    } catch (const std::exception&) {
        return std::string(kBadAddress);
    }
    // New code (a debugger loading the image again, or patching it) must not run as the old one.
    if (map::kFlash.overlaps(*addr, *len) || map::kRom.overlaps(*addr, *len))
        board_.core().flush_translations(*addr,
                                         static_cast<uint32_t>(std::min<uint64_t>(uint64_t{*addr} + *len, UINT32_MAX)));
    return "OK";
}

std::string Session::read_registers() {
    std::string out;
    for (unsigned n = 0; n < kRegCount; ++n) {
        const auto bytes = read_register(board_, n);
        append_hex(out, bytes->data(), bytes->size());
    }
    return out;
}

std::string Session::write_registers(std::string_view hex) {
    const auto bytes = bytes_from_hex(hex);
    if (!bytes) return std::string(kMalformed);
    // Registers in order; the data may stop early, but only at a register boundary.
    size_t total = 0, count = 0;
    while (count < kRegCount && total < bytes->size()) total += register_bytes(count++);
    if (total != bytes->size()) return std::string(kMalformed);
    size_t at = 0;
    for (unsigned n = 0; n < count; ++n) {
        write_register(board_, n, std::span<const uint8_t>(*bytes).subspan(at, register_bytes(n)));
        at += register_bytes(n);
    }
    return "OK";
}

std::string Session::read_one_register(std::string_view args) {
    const auto n = u32_from_hex(args);
    if (!n || *n >= kRegCount) return std::string(kMalformed);
    const auto bytes = read_register(board_, *n);
    return to_hex(bytes->data(), bytes->size());
}

std::string Session::write_one_register(std::string_view args) {
    const auto a = split(args, '=');
    if (!a) return std::string(kMalformed);
    const auto n = u32_from_hex(a->first);
    const auto bytes = bytes_from_hex(a->second);
    if (!n || !bytes || !write_register(board_, *n, *bytes)) return std::string(kMalformed);
    return "OK";
}

std::string Session::set_point(std::string_view args, bool insert) {
    // "type,addr,kind" with optional conditions after a ';', which are not offered.
    const std::string_view fields = args.substr(0, args.find(';'));
    const auto t = split(fields, ',');
    if (!t || t->first.size() != 1) return std::string(kMalformed);
    const auto a = split(t->second, ',');
    if (!a) return std::string(kMalformed);
    const auto addr = u32_from_hex(a->first);
    const auto kind = u32_from_hex(a->second);
    if (!addr || !kind) return std::string(kMalformed);
    switch (t->first[0]) {
        case '0': return set_breakpoint(*addr, false, insert);
        case '1': return set_breakpoint(*addr, true, insert);
        case '2': return set_watchpoint(*addr, *kind, WatchKind::Write, insert);
        case '3': return set_watchpoint(*addr, *kind, WatchKind::Read, insert);
        case '4': return set_watchpoint(*addr, *kind, WatchKind::Access, insert);
        default: return {};
    }
}

std::string Session::set_breakpoint(uint32_t addr, bool hard, bool insert) {
    addr &= ~1u;  // Thumb code: the address of the instruction, without the state bit
    if (!in_code(addr)) return std::string(kBadAddress);
    if (!insert) {
        points_.remove_breakpoint(addr, hard);
        return "OK";
    }
    return points_.insert_breakpoint(addr, hard) ? "OK" : std::string(kBadAddress);
}

std::string Session::set_watchpoint(uint32_t addr, uint32_t len, WatchKind kind, bool insert) {
    if (len == 0) return std::string(kMalformed);
    if (!map::kRam.contains(addr, len)) return std::string(kBadAddress);
    if (!insert) {
        points_.remove_watchpoint(addr, len, kind);
        return "OK";
    }
    return points_.insert_watchpoint(addr, len, kind) ? "OK" : std::string(kBadAddress);
}

std::optional<std::string> Session::resume_simple(std::string_view p) {
    // c[addr], s[addr], Csig[;addr], Ssig[;addr]. There are no signals to deliver on a bare core.
    const bool step = p[0] == 's' || p[0] == 'S';
    std::string_view rest = p.substr(1);
    if (p[0] == 'C' || p[0] == 'S') {
        const std::string_view sig = rest.substr(0, rest.find(';'));
        if (!number_from_hex(sig)) return std::string(kMalformed);
        rest = rest.size() > sig.size() ? rest.substr(sig.size() + 1) : std::string_view{};
    }
    std::optional<uint32_t> addr;
    if (!rest.empty()) {
        addr = u32_from_hex(rest);
        if (!addr) return std::string(kMalformed);
    }
    return resume(step, addr, std::nullopt);
}

std::optional<std::string> Session::resume_vcont(std::string_view actions) {
    // Actions for threads, the first that applies to a thread winning. Every thread id names the
    // core, so the first action is the one.
    const std::string_view action = actions.substr(0, actions.find(';'));
    const std::string_view what = action.substr(0, action.find(':'));
    if (what.empty()) return std::string(kMalformed);
    switch (what[0]) {
        case 'c': return what.size() == 1 ? resume(false, std::nullopt, std::nullopt) : std::string(kMalformed);
        case 's': return what.size() == 1 ? resume(true, std::nullopt, std::nullopt) : std::string(kMalformed);
        case 'C':
        case 'S':
            if (!number_from_hex(what.substr(1))) return std::string(kMalformed);
            return resume(what[0] == 'S', std::nullopt, std::nullopt);
        case 'r': {
            const auto r = split(what.substr(1), ',');
            if (!r) return std::string(kMalformed);
            const auto begin = u32_from_hex(r->first);
            const auto end = u32_from_hex(r->second);
            if (!begin || !end) return std::string(kMalformed);
            return resume(true, std::nullopt, Range{*begin, *end});
        }
        default: return std::string(kMalformed);
    }
}

std::optional<std::string> Session::resume(bool step, std::optional<uint32_t> addr, std::optional<Range> range) {
    if (addr) board_.set_reg(UC_ARM_REG_PC, *addr | 1u);
    // The debugger takes an ARM watchpoint to stop the core before the accessing instruction and
    // steps over it before comparing values. The board stops after that instruction, so the
    // step the debugger asks for next has been made already: report it done, and the stop shows
    // the very instruction after the access rather than one further on (which, after a store
    // just before a handler's return, would be in other code altogether).
    const std::optional<uint32_t> after_watch = std::exchange(watch_stop_pc_, std::nullopt);
    if (step && !range && !addr && after_watch == board_.pc()) {
        report_stop(stop_signal(kSigTrap));
        return std::nullopt;
    }
    step_range_ = range;
    steps_since_poll_ = 0;
    state_ = step ? State::Stepping : State::Running;
    if (step) {
        begin_step();
        return std::nullopt;  // the reply is the stop, when it comes
    }
    // A breakpoint on the instruction the core resumes at would stop it before it moved: step
    // over that instruction without it first. (The debugger usually took it out itself.)
    const uint32_t pc = board_.pc();
    if (points_.breakpoint_at(pc)) {
        board_.remove_breakpoint(pc);
        lifted_ = pc;
    }
    return std::nullopt;
}

}  // namespace brindle::sim::gdb
