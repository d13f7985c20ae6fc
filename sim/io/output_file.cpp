#include "sim/io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>  // renameat2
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

// A name for a temporary beside the target that nothing else will pick.
std::string temp_name_for(const std::string& dir, const std::string& name) {
    static std::mt19937_64 rng{std::random_device{}()};
    return fmt::format("{}/.{}.{:016x}.tmp", dir, name.substr(0, 200), rng());
}

// Where the file system cannot swap two names in one step (RENAME_EXCHANGE and RENAME_NOREPLACE).
bool no_swap_here(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

}  // namespace

std::string OutputFile::lead() const { return option_.empty() ? std::string() : option_ + ": "; }

void OutputFile::fail(const std::string& doing, int err) const {
    throw OutputError(fmt::format("{}cannot {} {}: {}", lead(), doing, quoted(path_, 200), std::strerror(err)));
}

OutputFile::OutputFile(std::string path, std::string option, Placement placement, OutputBatch* batch)
    : path_(std::move(path)), option_(std::move(option)), where_(resolve_output(path_, option_, placement)) {
    switch (where_.kind) {
        case OutputTarget::Kind::Stream:
            stream_ = true;
            open_stream();
            break;
        case OutputTarget::Kind::OwnDescriptor:
            fd_ = ::fcntl(where_.own_fd, F_DUPFD_CLOEXEC, 3);
            if (fd_ < 0)
                throw InputError(
                    fmt::format("{}cannot write {}: {}", lead(), quoted(path_, 200), std::strerror(errno)));
            stream_ = true;
            break;
        case OutputTarget::Kind::File:
            if (placement == Placement::InPlace) {
                stream_ = true;
                open_in_place();
            } else {
                target_ = where_.path;
                target_exists_ = where_.exists();
                open_temporary(dir_of(target_), base_of(target_));
            }
            break;
    }
    if (batch) {
        batch_ = batch;
        batch_->files_.push_back(this);
    }
}

void OutputFile::open_in_place() {
    // Not following a link keeps the log from being pointed at another file since it was looked at.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const int err = errno;
        throw InputError(fmt::format("{}cannot open {}: {}", lead(), quoted(path_, 200),
                                     err == ELOOP ? "it is a symbolic link" : std::strerror(err)));
    }
    auto refuse = [&](const std::string& why) {
        ::close(std::exchange(fd_, -1));
        throw InputError(fmt::format("{}cannot write {}: {}", lead(), quoted(path_, 200), why));
    };
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
        (where_.file && (st.st_dev != where_.file->st_dev || st.st_ino != where_.file->st_ino)))
        refuse("the file changed while it was opened");
    if (::ftruncate(fd_, 0) != 0) refuse(std::string("cannot truncate it: ") + std::strerror(errno));
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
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
    // The result keeps the owner, the group and the permissions of the file it replaces, as far as
    // the user may give them (root may; others keep a group they are in); ownership first, as
    // changing it clears the set-user-ID bits.
    if (target_exists_) {
        const struct stat& st = *where_.file;
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
        (void)::fchmod(fd_, st.st_mode & 07777);
    }
}

OutputFile::~OutputFile() {
    if (batch_) std::erase(batch_->files_, this);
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
        // A file written in place is closed here, where a last error shows; streams stay open.
        if (where_.kind == OutputTarget::Kind::File && fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0 &&
            errno != EINTR)
            fail("write", errno);
        committed_ = true;
        return;
    }
    if (::fsync(fd_) != 0 && errno != EINVAL) fail("write", errno);
    if (batch_) {
        ready_ = true;  // named and put in place by the batch, so a temporary has a name only then
        return;
    }
    stage();
    if (const int err = swap_in()) fail("write", err);
    settle();
}

void OutputFile::stage() {
    if (nameless_) {
        // A name beside the target for the finished file, from which it is put into place; the
        // at-once exit of a second stop signal removes it.
        const std::string proc = fmt::format("/proc/self/fd/{}", fd_);
        for (int attempt = 0;; ++attempt) {
            temp_name_ = temp_name_for(dir_of(target_), base_of(target_));
            temp_slot_ = register_temporary(temp_name_);
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp_name_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            const int err = errno;
            release_temporary(std::exchange(temp_slot_, -1));
            temp_name_.clear();
            if (err != EEXIST || attempt == 100) fail("write", err);
        }
        nameless_ = false;
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) fail("write", errno);
}

int OutputFile::swap_in() {
    // An earlier file is swapped with the new one in one step, so it can be put back should a
    // later output of the batch fail; a new name is taken only if nothing has appeared there since.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Never swapped with a directory that appeared meanwhile (it would then be removed as the
        // earlier file).
        struct stat st {};
        if (::lstat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
        const unsigned how = target_exists_ ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (::renameat2(AT_FDCWD, temp_name_.c_str(), AT_FDCWD, target_.c_str(), how) == 0) {
            swap_ = target_exists_ ? Swap::Exchanged : Swap::Created;
            return 0;
        }
        const int err = errno;
        if (target_exists_ && err == ENOENT) {
            target_exists_ = false;  // the earlier file went away meanwhile
        } else if (!target_exists_ && err == EEXIST) {
            target_exists_ = true;  // and a file came
        } else if (no_swap_here(err)) {
            // A plain rename: in place as surely, but the earlier file cannot come back.
            if (::rename(temp_name_.c_str(), target_.c_str()) != 0) return errno;
            swap_ = Swap::Replaced;
            return 0;
        } else {
            return err;
        }
    }
    return EAGAIN;
}

void OutputFile::swap_back() {
    switch (swap_) {
        case Swap::Exchanged:
            (void)::renameat2(AT_FDCWD, temp_name_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
            break;
        case Swap::Created: (void)::rename(target_.c_str(), temp_name_.c_str()); break;
        case Swap::Replaced:
        case Swap::None: break;
    }
    if (swap_ == Swap::Replaced) temp_name_.clear();  // its name is the target's now
    swap_ = Swap::None;
}

void OutputFile::settle() {
    // The temporary's name now holds the earlier file (which other hard links may still name), or
    // nothing.
    if (swap_ == Swap::Exchanged) ::unlink(temp_name_.c_str());
    temp_name_.clear();
    release_temporary(std::exchange(temp_slot_, -1));
    committed_ = true;
    ready_ = false;
}

OutputBatch::~OutputBatch() {
    for (OutputFile* f : files_) f->batch_ = nullptr;
}

void OutputBatch::publish() {
    for (OutputFile* f : files_)
        if (!f->ready_ && !f->committed_) throw std::logic_error("an output of the batch was not committed");
    const HoldStopSignals hold;  // the few steps below happen together, or not at all
    for (OutputFile* f : files_)
        if (f->ready_) f->stage();
    for (size_t i = 0; i < files_.size(); ++i) {
        if (!files_[i]->ready_) continue;
        if (const int err = files_[i]->swap_in()) {
            for (size_t j = 0; j < i; ++j) files_[j]->swap_back();
            files_[i]->fail("write", err);
        }
    }
    for (OutputFile* f : files_)
        if (f->ready_) f->settle();
    note_outputs_published();
}

}  // namespace brindle::sim
