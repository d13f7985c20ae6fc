/*
 * Writes a report through a temporary file in the target's own directory, so the final rename
 * stays within one directory. The constructor reserves the temporary, commit() fills, syncs,
 * closes and renames it, and the destructor clears up according to what fd_ and temp_ still hold.
 * commit() works once, since it gives up the descriptor.
 */
#include "sim/trace/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/signal/input_error.h"

namespace brindle::sim {

ReportFile::ReportFile(std::string path) : path_(std::move(path)) {
    struct stat st {};
    // Renaming over a device or a pipe would replace it with a plain file, so such targets are
    // refused.
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw InputError("cannot write '" + path_ + "': " + (S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file"));
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temp_ = path_ + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // A name already taken moves on to the next suffix, 0 to 100; other errors end the search
        // at once.
        if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
            const int err = errno;
            temp_.clear();
            throw InputError("cannot create '" + path_ + "': " + std::strerror(err));
        }
    }
}

ReportFile::~ReportFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void ReportFile::commit(const std::string& text) {
    auto failed = [&](int err) { throw std::runtime_error("cannot write '" + path_ + "': " + std::strerror(err)); };
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed(errno);
        // write() may take just part of the text, so the loop resumes after the bytes accepted.
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd_) != 0) failed(errno);
    const int fd = fd_;
    // Cleared before close() so that the destructor cannot close the same descriptor twice if this
    // one fails.
    fd_ = -1;
    if (::close(fd) != 0) failed(errno);
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) failed(errno);
    temp_.clear();
}

}  // namespace brindle::sim
