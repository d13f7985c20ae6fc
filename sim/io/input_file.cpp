#include "sim/io/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/io/stop_signals.h"
#include "sim/io/unique_fd.h"

namespace brindle::sim {
namespace {

// Between polls for a stop request when a signal slips in just before a wait begins.
constexpr int kPollMs = 100;

[[noreturn]] void fail(int err, bool opening = false) { throw InputFileError(opening, std::strerror(err)); }

[[noreturn]] void too_large(std::size_t limit) {
    const std::string mib = std::to_string(limit >> 20);
    throw InputFileError(false,
                         "more than " + mib + " MiB (inputs are read whole into memory, at most " + mib + " MiB)");
}

// Waits until the descriptor has data or its writer has gone; a stop signal ends the wait.
void wait_readable(int fd, const std::string& path) {
    for (;;) {
        throw_if_stopping("waiting for input from '" + path + "'");
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollMs);
        if (r > 0) return;
        if (r < 0 && errno != EINTR) fail(errno);
    }
}

}  // namespace

std::string read_input_file(const std::string& path, std::size_t limit) {
    if (path.empty()) throw InputFileError(true, "the file name is empty");
    // Non-blocking, so that opening a FIFO does not wait for a writer; the reads below wait in
    // poll instead, where a stop signal is seen.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) fail(errno, true);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno);
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    const bool regular = S_ISREG(st.st_mode);
    if (regular && static_cast<uint64_t>(st.st_size) > limit) too_large(limit);

    std::string bytes;
    if (regular) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[64 * 1024];
    for (;;) {
        if (!regular) wait_readable(fd.get(), path);
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                throw_if_stopping("reading '" + path + "'");
                continue;
            }
            fail(errno);
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > limit) too_large(limit);
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (regular) throw_if_stopping("reading '" + path + "'");
    }
    return bytes;
}

}  // namespace brindle::sim
