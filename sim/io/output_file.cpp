#include "sim/io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <random>
#include <thread>

#include "sim/io/stop_signals.h"
#include "sim/io/unique_fd.h"
#include "sim/signal/input_error.h"
#include "sim/signal/text_util.h"

namespace brindle::sim {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kMaxLinks = 40;  // as the kernel allows when it follows links itself

std::string dir_of(const std::string& p) {
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}
std::string base_of(const std::string& p) {
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A name for a temporary beside the target that nothing else will pick.
std::string temp_name_for(const std::string& dir, const std::string& name) {
    static std::mt19937_64 rng{std::random_device{}()};
    return fmt::format("{}/.{}.{:016x}.tmp", dir, name.substr(0, 200), rng());
}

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

std::string OutputFile::lead() const { return option_.empty() ? std::string() : option_ + ": "; }

void OutputFile::fail(const std::string& doing, int err) const {
    throw OutputError(fmt::format("{}cannot {} {}: {}", lead(), doing, quoted(path_, 200), std::strerror(err)));
}

OutputFile::OutputFile(std::string path, std::string option) : path_(std::move(path)), option_(std::move(option)) {
    auto refuse = [&](const std::string& why) {
        throw InputError(fmt::format("{}cannot write {}: {}", lead(), quoted(path_, 200), why));
    };
    auto refuse_errno = [&](const char* doing, int err) {
        throw InputError(fmt::format("{}cannot {} {}: {}", lead(), doing, quoted(path_, 200), std::strerror(err)));
    };
    if (path_.empty()) throw InputError(lead() + "the file name is empty");

    // What the path leads to, links followed as the kernel would.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) refuse("it is a directory");
        if (S_ISSOCK(st.st_mode)) refuse("it is a socket");
        if (!S_ISREG(st.st_mode)) {
            stream_ = true;  // a device, a FIFO, a pipe behind /dev/stdout or /proc/self/fd/N
            open_stream();
            return;
        }
    } else if (errno != ENOENT) {
        refuse_errno("write", errno);
    }

    // A regular file, or a new one: find the final name by following the links one by one, so the
    // result replaces that file and every link to it stays a link.
    std::string p = path_;
    for (int hops = 0;; ++hops) {
        if (hops == kMaxLinks) refuse_errno("write", ELOOP);
        struct stat lst {};
        if (::lstat(p.c_str(), &lst) != 0) {
            if (errno != ENOENT) refuse_errno("write", errno);
            break;  // a new file (perhaps at the end of a dangling link)
        }
        if (const std::optional<int> own = own_descriptor(p)) {
            // A file the shell opened for this process (`--summary-json /dev/stdout > log`), which
            // other output shares: written through that descriptor, after what is there, never
            // replaced (a new file under its name would lose everything else written to it).
            const int flags = ::fcntl(*own, F_GETFL);
            if (flags < 0) refuse(fmt::format("descriptor {} is not open", *own));
            if ((flags & O_ACCMODE) == O_RDONLY) refuse(fmt::format("descriptor {} is open for reading only", *own));
            fd_ = ::fcntl(*own, F_DUPFD_CLOEXEC, 3);
            if (fd_ < 0) refuse_errno("write", errno);
            stream_ = true;
            return;
        }
        if (!S_ISLNK(lst.st_mode)) {
            // A magic link such as /proc/self/fd/N names its file by a text that may not be a path
            // to it (a deleted file): only a name that is that very file may be replaced.
            if (!S_ISREG(lst.st_mode) || !same_file(lst, st)) refuse("cannot tell which file the path leads to");
            target_exists_ = true;
            target_mode_ = lst.st_mode & 07777;
            break;
        }
        std::string link(4096, '\0');
        const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
        if (n < 0) refuse_errno("write", errno);
        link.resize(static_cast<std::size_t>(n));
        p = (link.front() == '/') ? link : dir_of(p) + "/" + link;
    }
    target_ = p;
    open_temporary(dir_of(target_), base_of(target_));
}

void OutputFile::open_stream() {
    // Opened without blocking, so a FIFO with no reader yet waits here, where a stop is seen.
    for (;;) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0) break;
        if (errno != ENXIO && errno != EINTR)
            throw InputError(fmt::format("{}cannot open {}: {}", lead(), quoted(path_, 200), std::strerror(errno)));
        throw_if_stopping("waiting for a reader of " + quoted(path_, 200));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // From here on writes wait for the reader (a pipe's back-pressure).
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

void OutputFile::open_temporary(const std::string& dir, const std::string& name) {
    // Nameless where the file system allows: it has no name to leave behind until commit() links
    // it in. Linking goes through /proc/self/fd, so that must be there too.
    if (::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            nameless_ = true;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            throw InputError(fmt::format("{}cannot create {}: {}", lead(), quoted(path_, 200), std::strerror(errno)));
        }
    }
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temp_name_ = temp_name_for(dir, name);
        fd_ = ::open(temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
            const int err = errno;
            temp_name_.clear();
            throw InputError(fmt::format("{}cannot create {}: {}", lead(), quoted(path_, 200), std::strerror(err)));
        }
    }
    if (!temp_name_.empty()) temp_slot_ = register_temporary(temp_name_);
    // The result keeps the permissions of the file it replaces.
    if (target_exists_) (void)::fchmod(fd_, target_mode_);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_name_.empty()) ::unlink(temp_name_.c_str());
    release_temporary(temp_slot_);
}

void OutputFile::write(std::string_view bytes) {
    bytes_ += bytes.size();
    buf_.append(bytes);
    if (buf_.size() >= kChunk) flush();
}

void OutputFile::flush() {
    if (buf_.empty()) return;
    if (fd_ < 0) throw std::logic_error("OutputFile written after commit");
    const int err = write_all(fd_, buf_.data(), buf_.size());
    buf_.clear();
    if (err) fail("write", err);
}

void OutputFile::commit() {
    flush();
    if (stream_) {
        committed_ = true;
        return;
    }
    if (::fsync(fd_) != 0 && errno != EINVAL) fail("write", errno);
    publish();
    committed_ = true;
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) fail("write", errno);
}

void OutputFile::publish() {
    if (nameless_) {
        const std::string proc = fmt::format("/proc/self/fd/{}", fd_);
        // A new file gets its name in one step; linkat never replaces an existing name.
        if (!target_exists_ && ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return;
        if (!target_exists_ && errno != EEXIST) fail("write", errno);
        // Otherwise a name beside the target, renamed over it; the name lives only between the two
        // calls, and the at-once exit removes it.
        for (int attempt = 0;; ++attempt) {
            temp_name_ = temp_name_for(dir_of(target_), base_of(target_));
            temp_slot_ = register_temporary(temp_name_);
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp_name_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            const int err = errno;
            release_temporary(std::exchange(temp_slot_, -1));
            temp_name_.clear();
            if (err != EEXIST || attempt == 100) fail("write", err);
        }
    }
    if (::rename(temp_name_.c_str(), target_.c_str()) != 0) fail("write", errno);
    temp_name_.clear();
    release_temporary(std::exchange(temp_slot_, -1));
}

}  // namespace brindle::sim
