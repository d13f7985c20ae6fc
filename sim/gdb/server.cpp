/*
 * Passes the run loop's calls to at most one debugger session. Without one, each slice first
 * checks the listener, and a connection found there becomes a session that decides about that same
 * slice. A session whose debugger left is destroyed, making room for another.
 */
#include "sim/gdb/server.h"

namespace brindle::sim::gdb {

Server::Server(Board& board, Listener listener, std::function<bool()> give_up, Say say, Session::Reset reset)
    : board_(board),
      listener_(std::move(listener)),
      give_up_(std::move(give_up)),
      say_(std::move(say)),
      reset_(std::move(reset)) {}

Server::~Server() = default;

void Server::attach(Connection connection, bool waiting) {
    if (say_) say_(waiting ? "debugger connected; the core waits for it" : "debugger connected; the core is halted");
    // The callbacks are copied, not moved: a later session needs them again.
    session_ = std::make_unique<Session>(board_, std::move(connection), give_up_, say_);
    session_->set_reset(reset_);
}

bool Server::wait_for_debugger() {
    auto connection = listener_.accept(give_up_);
    if (!connection) return false;
    attach(std::move(*connection), true);
    return true;
}

void Server::drop_if_gone() {
    // A killed session stays, so before_slice() keeps answering End instead of accepting a new
    // debugger.
    if (session_ && !session_->attached() && !session_->killed()) {
        session_.reset();
        if (say_) say_("listening again for a debugger");
    }
}

RunControl::Next Server::before_slice() {
    drop_if_gone();
    if (!session_) {
        // Nobody attached: the board runs at full speed; a debugger that connects halts it.
        if (auto connection = listener_.accept_now())
            attach(std::move(*connection), false);
        else
            return Next::Run;
    }
    const Next next = session_->before_slice();
    drop_if_gone();
    return next;
}

bool Server::after_slice(StopReason stop) {
    if (!session_) return false;
    // Kept in a local because the session may be destroyed before the return.
    const bool ours = session_->after_slice(stop);
    drop_if_gone();
    return ours;
}

void Server::run_ended(int signal) {
    if (session_) session_->run_ended(signal);
}

}  // namespace brindle::sim::gdb
