#include "sim/tool/pty_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sim/io/stop_signals.h"
#include "sim/signal/input_error.h"
#include "sim/signal/text_util.h"

namespace brindle::sim::tool {
namespace {

std::string link_target(const std::string& link) {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

}  // namespace

PtyLink::PtyLink(std::string link, const std::string& target) : link_(std::move(link)), target_(target) {
    struct stat st {};
    if (::lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        throw InputError("--serial pty:" + sim::quoted(link_, 200) + ": the name exists and is not a link");
    // Made beside the final name, then renamed over it: rename replaces a link, never follows it.
    for (int attempt = 0;; ++attempt) {
        const std::string temp = link_ + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        if (::symlink(target.c_str(), temp.c_str()) == 0) {
            // Each name is on the list the at-once exit of a second stop signal removes, so no
            // link to a terminal that is gone outlives the run.
            const int temp_slot = register_temporary(temp);
            if (::rename(temp.c_str(), link_.c_str()) == 0) {
                slot_ = register_temporary(link_);
                release_temporary(temp_slot);
                return;
            }
            const int err = errno;
            ::unlink(temp.c_str());
            release_temporary(temp_slot);
            throw InputError("--serial pty:" + sim::quoted(link_, 200) + ": " + std::strerror(err));
        }
        if (errno != EEXIST || attempt == 100)
            throw InputError("--serial pty:" + sim::quoted(link_, 200) + ": " + std::strerror(errno));
    }
}

PtyLink::~PtyLink() {
    if (link_target(link_) == target_) ::unlink(link_.c_str());
    release_temporary(slot_);
}

}  // namespace brindle::sim::tool
