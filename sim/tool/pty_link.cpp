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
    const std::string lead = "--serial pty:" + sim::quoted(link_, 200) + ": ";
    // The name is made for this run and removed after it; a name that is there already is the
    // user's (a link of theirs, a file), so it is left alone.
    struct stat st {};
    if (::lstat(link_.c_str(), &st) == 0) {
        const std::string to = S_ISLNK(st.st_mode) ? " (a link to " + sim::quoted(link_target(link_), 200) + ")" : "";
        throw InputError(lead + "the name exists" + to + ": remove it, or choose another name");
    }
    // Made in one step, and never over a name that appeared meanwhile.
    if (::symlink(target.c_str(), link_.c_str()) != 0) {
        const int err = errno;
        throw InputError(lead + (err == EEXIST ? std::string("the name exists: remove it, or choose another name")
                                               : std::string(std::strerror(err))));
    }
    // On the list the at-once exit of a second stop signal removes, so no link to a terminal that
    // is gone outlives the run.
    slot_ = register_temporary(link_);
}

PtyLink::~PtyLink() {
    if (link_target(link_) == target_) ::unlink(link_.c_str());
    release_temporary(slot_);
}

}  // namespace brindle::sim::tool
