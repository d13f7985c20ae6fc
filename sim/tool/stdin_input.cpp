#include "sim/tool/stdin_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace brindle::sim::tool {

std::string StdinInput::take() {
    std::string typed;
    if (ended_) return typed;
    // A terminal that belongs to another process group (we run in the background) is not ours
    // to read.
    if (::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return typed;
    for (int rounds = 0; rounds < 64; ++rounds) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int r = ::poll(&p, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (p.revents & (POLLNVAL | POLLERR)) {
            ended_ = true;
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;  // the end of the input, or an input that cannot be read
            break;
        }
        typed.append(buf, static_cast<size_t>(n));
    }
    return typed;
}

}  // namespace brindle::sim::tool
