#include "sim/gdb/session.h"

#include <exception>
#include <fmt/format.h>

#include "sim/gdb/hex.h"
#include "sim/run/resting_place.h"

namespace brindle::sim::gdb {
namespace {

// Signal numbers of the protocol.
constexpr int kSigInt = 2, kSigTrap = 5, kSigSegv = 11;

// The one thread there is: the core.
constexpr std::string_view kThread = "thread:1;";

// How many single steps of a range step run between looks at the connection.
constexpr unsigned kStepsPerPoll = 256;

std::string stop_signal(int sig) { return fmt::format("T{:02x}{}", sig, kThread); }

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
        if (commands_.peer().program_killed)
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
            const Reply reply = commands_.handle(in.payload);
            if (reply.text && attached()) send_packet(*reply.text);
            switch (reply.then) {
                case Reply::Then::Nothing: break;
                case Reply::Then::StopAcks: ack_mode_ = false; break;
                case Reply::Then::Detach:
                    if (!attached()) break;
                    if (commands_.peer().program_killed)
                        leave(State::Killed, "the debugger killed the run");
                    else
                        leave(State::Detached, "the debugger detached; the board runs on");
                    break;
                case Reply::Then::Kill: leave(State::Killed, "the debugger killed the run"); break;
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
    stepper_.stop();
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
    if (state_ == State::Running) {
        // Between slices, look for an interrupt (Ctrl-C in the debugger). A slice is short in
        // board time, so the core stops promptly; single steps look less often.
        if (!stepper_.stepping() || stepper_.serving() || ++steps_since_poll_ >= kStepsPerPoll) {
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
        case State::Running: return stepper_.one_instruction() ? Next::Step : Next::Run;
        case State::Killed: return Next::End;
        default: return Next::Run;
    }
}

bool Session::after_slice(StopReason stop) {
    if (state_ != State::Running) return false;
    switch (stepper_.after_slice(stop)) {
        case Stepper::Outcome::Continue: return true;
        case Stepper::Outcome::Done: report_stop(stop_signal(kSigTrap)); return true;
        case Stepper::Outcome::Breakpoint: report_stop(breakpoint_stop()); return true;
        case Stepper::Outcome::Watchpoint: report_stop(watchpoint_stop()); return true;
        case Stepper::Outcome::Parked: report_stop(parked_stop()); return true;
        case Stepper::Outcome::NotOurs: return false;
    }
    return false;
}

void Session::run_ended(int signal) {
    if (!attached()) return;
    // The debugger waits for a stop while the core runs: tell it the program is gone.
    if (state_ != State::Stopped) send_packet(signal ? fmt::format("X{:02x}", signal) : std::string("W00"));
    leave(State::Detached, "the run ended; the debugger was let go");
}

void Session::report_stop(const std::string& reply) {
    stepper_.stop();
    state_ = State::Stopped;
    last_stop_ = reply;
    send_packet(reply);
}

std::string Session::breakpoint_stop() {
    const uint32_t pc = board_.pc();
    if (points_.soft_at(pc) && commands_.peer().swbreak) return fmt::format("T05swbreak:;{}", kThread);
    if (points_.hard_at(pc) && commands_.peer().hwbreak) return fmt::format("T05hwbreak:;{}", kThread);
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
    console(note);
    return stop_signal(where == Parked::Fault || where == Parked::Lockup ? kSigSegv : kSigTrap);
}

// ---------------------------------------------------------------------------------------------
// What the packets ask of the session

void Session::console(const std::string& text) { send_packet("O" + to_hex(text)); }

bool Session::reset(std::string& why) {
    if (!reset_) {
        why = "a reset is not available on this board";
        return false;
    }
    try {
        reset_();
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    // Whatever was in progress belonged to the old run; breakpoints and watchpoints stay set.
    stepper_.forget();
    state_ = State::Stopped;
    last_stop_ = stop_signal(kSigTrap);
    return true;
}

void Session::resume(const Resume& how) {
    if (how.addr) board_.set_reg(UC_ARM_REG_PC, *how.addr | 1u);
    if (!stepper_.resume(how.step, how.range, how.addr.has_value())) {
        report_stop(stop_signal(kSigTrap));  // the step is made already
        return;
    }
    steps_since_poll_ = 0;
    state_ = State::Running;
}

}  // namespace brindle::sim::gdb
