/*
 * Turns SIGINT, SIGTERM and SIGHUP into a flag the run polls, which a relay can also pass on from
 * inside the handler. A second signal that comes late enough unlinks the registered temporaries
 * and exits from the handler. A handler receives just the signal number, so what it needs lives in
 * globals: atomics, flags and fixed buffers. Nothing here clears the flag once it is set.
 */
#include "sim/io/stop_signals.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

namespace brindle::sim {
namespace {

// A repeat of the request inside this window is the same request.
constexpr int64_t kRepeatWindowNs = 1'000'000'000;

volatile std::sig_atomic_t g_stop_signal = 0;
std::atomic<const StopRelay*> g_relay{nullptr};
volatile std::sig_atomic_t g_published = 0;
std::atomic<int64_t> g_first_ns{0};
char g_program[64] = "";

// Named temporaries the at-once exit removes: fixed slots, so the handler needs no allocation.
struct TempSlot {
    std::atomic<bool> used{false};
    char path[4096];
};
std::array<TempSlot, 16> g_temps;

int64_t monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);  // async-signal-safe
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void say_raw(const char* s) {
    const ssize_t ignored = ::write(STDERR_FILENO, s, std::strlen(s));
    (void)ignored;
}

extern "C" void on_stop_signal(int sig) {
    const int64_t now = monotonic_ns();
    if (g_stop_signal == 0) {
        g_first_ns.store(now);
        g_stop_signal = sig;
        if (const StopRelay* relay = g_relay.load()) relay->fn(relay->ctx);
        return;
    }
    // The window counts from the first signal, not the latest: with the first at 5.0 s, one at 5.9
    // s is dropped and one at 6.0 s goes on to the exit.
    if (now - g_first_ns.load() < kRepeatWindowNs) return;
    // Asked again while finishing: stop here. Only async-signal-safe calls from now on.
    for (TempSlot& t : g_temps)
        if (t.used.load(std::memory_order_acquire)) ::unlink(t.path);
    say_raw(g_program);
    say_raw(g_published ? ": stopped at once by a second signal; the output files were already complete\n"
                        : ": stopped at once by a second signal; output files were left as they were before the run\n");
    ::_exit(128 + sig);
}

}  // namespace

void install_stop_signals(const char* program) {
    // At most 63 bytes are copied, so the zeroed last byte still ends a longer name.
    std::strncpy(g_program, program, sizeof g_program - 1);
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);  // one handler at a time
    // Interrupted system calls resume; every wait that must notice a stop polls with a timeout.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    // Writing to a pipe without a reader then fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
}

HoldStopSignals::HoldStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, sig);
    ::pthread_sigmask(SIG_BLOCK, &stop, &saved_);
}

// Restores the earlier mask rather than unblocking, so a nested hold leaves the outer one in
// force.
HoldStopSignals::~HoldStopSignals() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void note_outputs_published() { g_published = 1; }

int first_stop_signal() { return g_stop_signal; }

void throw_if_stopping(const std::string& doing) {
    if (const int sig = g_stop_signal)
        throw Interrupted(sig,
                          "stopped by signal " + std::to_string(sig) + " (" + ::strsignal(sig) + ") while " + doing);
}

StopRelay::StopRelay(void (*f)(void*), void* c) : fn(f), ctx(c) {
    // Stored before the flag is checked, so a signal between the two steps is not missed; fn may
    // then run twice and must tolerate it.
    g_relay.store(this);
    if (g_stop_signal) fn(ctx);  // noted before the relay was there
}

StopRelay::~StopRelay() {
    const StopRelay* self = this;
    g_relay.compare_exchange_strong(self, nullptr);
}

int register_temporary(const std::string& path) {
    for (std::size_t i = 0; i < g_temps.size(); ++i) {
        TempSlot& t = g_temps[i];
        if (t.used.load() || path.size() >= sizeof t.path) continue;
        std::memcpy(t.path, path.c_str(), path.size() + 1);
        // Pairs with the handler's acquire load: a slot seen as used has its whole path.
        t.used.store(true, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void release_temporary(int slot) {
    if (slot >= 0 && static_cast<std::size_t>(slot) < g_temps.size())
        g_temps[static_cast<std::size_t>(slot)].used.store(false);
}

}  // namespace brindle::sim
