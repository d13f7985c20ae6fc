#pragma once
// SIGINT, SIGTERM and SIGHUP ask a run to stop. The first one is noted, and the run ends at its
// next slice with its summary and complete files. A stop signal within a second of the first is
// the same request again (GNU timeout signals the process and then its process group; a terminal
// signals the whole foreground group) and is ignored. A later one ends the process at once, from
// the handler: named temporaries are removed, files at their targets are left as they were before
// the run, and the exit status is 128 + the signal. So no signal ever leaves a half-written file
// or a temporary behind.
#include <signal.h>

#include <stdexcept>
#include <string>

namespace brindle::sim {

// A stop signal arrived before the run started (while waiting for an input or a reader).
struct Interrupted : std::runtime_error {
    Interrupted(int sig, const std::string& what) : std::runtime_error(what), signal(sig) {}
    int signal;
};

// `program` prefixes the line the at-once exit writes to standard error.
void install_stop_signals(const char* program);
// The first stop signal received, or 0.
int first_stop_signal();
// Throws Interrupted ("stopped by signal N (name) while <doing>") when a stop signal is pending.
void throw_if_stopping(const std::string& doing);

// Passes the first stop signal on at once, from the handler, for as long as it lives: a run that
// looks at first_stop_signal() only between long steps of work can have the step cut short. `fn`
// must be async-signal-safe (such as an atomic store). One at a time; a signal already noted when
// it is made is passed on at once.
class StopRelay {
public:
    StopRelay(void (*fn)(void* ctx), void* ctx);
    ~StopRelay();
    StopRelay(const StopRelay&) = delete;
    StopRelay& operator=(const StopRelay&) = delete;

    void (*const fn)(void* ctx);
    void* const ctx;
};

// Holds the stop signals back for a few quick steps that must happen together (the run's outputs
// put into place); one that arrives meanwhile is handled when the hold ends.
class HoldStopSignals {
public:
    HoldStopSignals();
    ~HoldStopSignals();
    HoldStopSignals(const HoldStopSignals&) = delete;
    HoldStopSignals& operator=(const HoldStopSignals&) = delete;

private:
    sigset_t saved_;  // the signal mask before the hold
};

// The run's output files are in place: the at-once exit says so instead of that they were left as
// they were.
void note_outputs_published();

// Names the at-once exit removes. Returns a slot, or -1 when the list is full or the name too long
// (the caller then has nothing to clean on a signal, a small leak in a rare case). Signal-safe
// to read; register and release from one thread.
int register_temporary(const std::string& path);
void release_temporary(int slot);

}  // namespace brindle::sim
