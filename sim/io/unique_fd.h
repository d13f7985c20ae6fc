#pragma once
// A file descriptor that closes itself, and a write that finishes or says why it could not.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace brindle::sim {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now and reports the error close() gave (0 when none): a file's last write can fail here.
    int close() {
        if (fd_ < 0) return 0;
        const int r = ::close(std::exchange(fd_, -1));
        return r == 0 ? 0 : errno;
    }
    void reset() { (void)close(); }

private:
    int fd_ = -1;
};

// Writes all of [data, data + len) to a blocking descriptor; 0 on success, else the errno.
inline int write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace brindle::sim
