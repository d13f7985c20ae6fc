#include "sim/io/output_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <string_view>

#include "sim/signal/input_error.h"
#include "sim/signal/text_util.h"

namespace brindle::sim {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows when it follows links itself

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The descriptor number when `p` names one of this process's own descriptors (/proc/self/fd/N,
// /dev/fd/N, where /dev/stdout and /dev/stderr lead).
std::optional<int> own_descriptor(const std::string& p) {
    for (const std::string_view dir : {"/proc/self/fd/", "/dev/fd/"}) {
        if (p.compare(0, dir.size(), dir) != 0) continue;
        const std::string_view digits = std::string_view(p).substr(dir.size());
        int fd = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
        if (!digits.empty() && ec == std::errc{} && end == digits.data() + digits.size()) return fd;
    }
    return std::nullopt;
}

}  // namespace

std::string dir_of(const std::string& p) {
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string base_of(const std::string& p) {
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::optional<NameId> name_id(const std::string& path) {
    struct stat dir {};
    if (::stat(dir_of(path).c_str(), &dir) != 0) return std::nullopt;
    return NameId{{dir.st_dev, dir.st_ino}, base_of(path)};
}

OutputTarget resolve_output(const std::string& path, const std::string& option, Placement placement) {
    const std::string lead = option.empty() ? std::string() : option + ": ";
    auto refuse = [&](const std::string& why) {
        throw InputError(fmt::format("{}cannot write {}: {}", lead, quoted(path, 200), why));
    };
    auto refuse_errno = [&](int err) { refuse(std::strerror(err)); };
    if (path.empty()) throw InputError(lead + "the file name is empty");

    OutputTarget t;
    if (auto id = name_id(path)) t.names.push_back(std::move(*id));

    // What the path leads to, links followed as the kernel would.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) refuse("it is a directory");
        if (S_ISSOCK(st.st_mode)) refuse("it is a socket");
        if (!S_ISREG(st.st_mode)) {
            // A device, a FIFO, a pipe behind /dev/stdout or /proc/self/fd/N: written as a stream.
            t.kind = OutputTarget::Kind::Stream;
            t.path = path;
            t.file = st;
            return t;
        }
    } else if (errno != ENOENT) {
        refuse_errno(errno);
    }

    // A regular file, or a new one: find the final name by following the links one by one, so the
    // result replaces that file and every link to it stays a link.
    std::string p = path;
    for (int hops = 0;; ++hops) {
        if (hops == kMaxLinks) refuse_errno(ELOOP);
        struct stat lst {};
        if (::lstat(p.c_str(), &lst) != 0) {
            if (errno != ENOENT) refuse_errno(errno);
            break;  // a new file (perhaps at the end of a dangling link)
        }
        if (const std::optional<int> own = own_descriptor(p)) {
            // A file the shell opened for this process (`--summary-json /dev/stdout > log`), which
            // other output shares: written through that descriptor, after what is there, never
            // replaced (a new file under its name would lose everything else written to it).
            const int flags = ::fcntl(*own, F_GETFL);
            if (flags < 0) refuse(fmt::format("descriptor {} is not open", *own));
            if ((flags & O_ACCMODE) == O_RDONLY) refuse(fmt::format("descriptor {} is open for reading only", *own));
            struct stat fst {};
            if (::fstat(*own, &fst) != 0) refuse_errno(errno);
            t.kind = OutputTarget::Kind::OwnDescriptor;
            t.own_fd = *own;
            t.path = path;
            t.file = fst;
            return t;
        }
        if (!S_ISLNK(lst.st_mode)) {
            // A magic link such as /proc/self/fd/N names its file by a text that may not be a path
            // to it (a deleted file): only a name that is that very file may be replaced.
            if (!S_ISREG(lst.st_mode) || !same_file(lst, st)) refuse("cannot tell which file the path leads to");
            t.file = lst;
            break;
        }
        std::string link(4096, '\0');
        const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
        if (n < 0) refuse_errno(errno);
        link.resize(static_cast<std::size_t>(n));
        p = (link.front() == '/') ? link : dir_of(p) + "/" + link;
        if (auto id = name_id(p)) t.names.push_back(std::move(*id));
    }
    // A log written in place through a link could be pointed at any file: only a stream may be.
    if (placement == Placement::InPlace && p != path) refuse("it is a symbolic link");
    t.kind = OutputTarget::Kind::File;
    t.path = p;
    // The shell's `echo > file` opens the file for writing and is refused; so is the run, before it
    // starts, rather than replace what the user may not change. The effective user's permission,
    // so root may write a read-only file as the shell lets it.
    if (t.file && ::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) != 0) refuse_errno(errno);
    return t;
}

}  // namespace brindle::sim
